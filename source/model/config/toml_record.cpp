/*
 * Writes configuration records as TOML text, reads such text back, and moves it to and from files.
 * The writer appends to one output string and keeps a dotted path for the current table header;
 * the reader walks a parsed tree with a similar path, used for messages. Text is measured for
 * nesting before the parser sees it, and the first type mismatch is held in the reader, after
 * which further fields are passed over. Both public write functions share one routine that builds
 * a temporary file beside the target and then moves it into place.
 */
#include "model/config/toml_record.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>
#include <toml++/toml.h>

#include "base/text.hpp"
#include "platform/data_folder.hpp"
#include "platform/hidden_attr.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace vorn::config {

struct TomlDocument::Impl {
  toml::table table;
};

namespace {

// 16 shifted left by 20 is 16,777,216 bytes. A file of exactly that size is still read.
constexpr std::size_t kMaxFileBytes = 16u << 20;

// Tells whether a key may stand without quotes. An empty key may not, and neither may one with a
// dot, which would otherwise read as two parts.
bool IsBareKey(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A TOML basic string: quotes, backslashes and control characters escaped; invalid UTF-8 replaced.
void AppendBasicString(std::string& out, std::string_view raw) {
  const std::string text = base::ValidUtf8(raw);
  out += '"';
  // The byte must be unsigned: as a negative char, each byte of a multi-byte UTF-8 character would
  // test below 0x20 and be escaped on its own.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendKey(std::string& out, std::string_view key) {
  if (IsBareKey(key)) {
    out += key;
  } else {
    AppendBasicString(out, key);
  }
}

// A comment stays on its line: line ends inside it are written as blanks.
void AppendComment(std::string& out, std::string_view comment) {
  if (comment.empty()) return;
  out += "# ";
  // A line end left in place would end the comment and turn its remainder into TOML.
  for (char c : base::ValidUtf8(comment)) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
}

std::string_view TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "nothing";
  }
}

// Nodes travel through the reader's interface as untyped pointers, which keeps the parser's types
// out of the header. Whatever is passed here must point to a node of the parsed tree.
const toml::node& Node(const void* p) { return *static_cast<const toml::node*>(p); }

// The deepest nesting of tables and arrays a document may hold. The parser bounds the nesting of
// values it reads ("[[[...", "{a = {b = ..."), but not that of the tables which dotted keys and
// headers make ("[a.b.c...]"), and it walks and frees the finished tree recursively: a header of
// some ten thousand parts ran it out of stack.
constexpr std::size_t kMaxTomlNesting = 256;

struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Where the first key or value that lies deeper than kMaxTomlNesting levels starts; nothing when the
// whole text stays within. A cheap pass over the text that knows only what decides the depth: strings
// and comments (skipped), table headers, the parts of dotted keys, inline tables and arrays. Text the
// parser refuses is left to the parser.
std::optional<TextPlace> FindTooDeep(std::string_view text) {
  struct Open {
    bool table;         // an inline table, else an array
    std::size_t depth;  // the depth of what it holds
  };
  // One entry for each array or inline table still open, innermost last. Within them a line end
  // does not finish the value.
  std::vector<Open> open;
  std::size_t header = 0;      // the depth of the table the last header opened
  std::size_t parts = 0;       // the parts of the key read so far
  std::size_t valueDepth = 0;  // the depth of the value being read
  bool inKey = true;
  bool lineStart = true;
  std::size_t i = 0;
  TextPlace at;
  TextPlace keyStart;
  // The only way the scan moves forward, so that index, line and column stay in step. Columns
  // count bytes.
  const auto advance = [&](std::size_t n) {
    for (; n > 0 && i < text.size(); --n, ++i) {
      if (text[i] == '\n') {
        ++at.line;
        at.column = 1;
      } else {
        ++at.column;
      }
    }
  };
  const auto skipString = [&] {
    const char quote = text[i];
    const std::string_view three = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
    const bool multiLine = text.substr(i, 3) == three;
    advance(multiLine ? 3 : 1);
    while (i < text.size()) {
      // In a double-quoted string a backslash takes the next character with it, so an escaped
      // quote does not end the string. Single-quoted strings have no escapes.
      if (quote == '"' && text[i] == '\\') {
        advance(2);
      } else if (multiLine ? text.substr(i, 3) == three : text[i] == quote) {
        advance(multiLine ? 3 : 1);
        return;
      } else if (!multiLine && text[i] == '\n') {
        // A one-line string left open stops at the line end, which stays for the main loop to
        // handle.
        return;
      } else {
        advance(1);
      }
    }
  };
  // The level that keys count from: the innermost open bracket's, or the last header's when none
  // is open.
  const auto base = [&] { return open.empty() ? header : open.back().depth; };
  const auto push = [&](bool table, std::size_t depth) {
    open.push_back({table, depth});
    return depth > kMaxTomlNesting;
  };
  const auto pop = [&](bool table) {
    // A closing bracket that does not match the innermost open one is passed over; the parser will
    // refuse that text.
    if (!open.empty() && open.back().table == table) open.pop_back();
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      advance(1);
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') advance(1);
      continue;
    }
    if (c == '\n') {
      // With nothing open, a line end finishes the entry and the next line starts with a key or
      // header. Inside brackets the state is kept.
      if (open.empty()) {
        inKey = true;
        parts = 0;
        lineStart = true;
      }
      advance(1);
      continue;
    }
    // A bracket opens a header only as the first thing on a line outside any value; elsewhere it
    // opens an array.
    if (inKey && open.empty() && lineStart && c == '[') {
      const TextPlace start = at;
      const bool arrayOfTables = text.substr(i, 2) == "[[";
      advance(arrayOfTables ? 2 : 1);
      std::size_t headerParts = 1;
      while (i < text.size() && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          skipString();
        } else {
          if (text[i] == '.') ++headerParts;
          advance(1);
        }
      }
      // An array of tables adds a level for the array itself: "[a.b]" gives 2, "[[a.b]]" gives 3.
      header = headerParts + (arrayOfTables ? 1 : 0);
      if (header > kMaxTomlNesting) return start;
      lineStart = false;
      continue;
    }
    lineStart = false;
    if (inKey) {
      if (c == '=') {
        // Under the header "[a.b]" the key "x.y" puts its value at 2 + 2 = 4.
        valueDepth = base() + parts;
        if (valueDepth > kMaxTomlNesting) return keyStart;
        // Reached for "{}", where the table closes while a key is still expected.
        inKey = false;
      } else if (c == '}') {
        pop(true);
        inKey = false;
      } else if (c == '.') {
        ++parts;
      } else if (parts == 0 && c != ',') {
        parts = 1;
        keyStart = at;
      }
      // A quoted part is skipped whole, so a dot or equals sign inside it does not count.
      if (c == '"' || c == '\'') {
        skipString();
      } else {
        advance(1);
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      skipString();
      continue;
    }
    if (c == '{') {
      // An inline table keeps its own depth because its keys add theirs, whereas array elements
      // lie one deeper. In "a = [{b = 1}]" a is at 1, the array's elements at 2 and b at 3.
      if (push(true, valueDepth)) return at;
      inKey = true;
      parts = 0;
    } else if (c == '[') {
      if (push(false, valueDepth + 1)) return at;
      valueDepth = open.back().depth;
    } else if (c == '}') {
      pop(true);
    } else if (c == ']') {
      pop(false);
    } else if (c == ',' && !open.empty()) {
      if (open.back().table) {
        inKey = true;
        parts = 0;
      } else {
        // An element before the comma may have raised the depth. In "[[1], [2]]" the second inner
        // array must start from the outer array's level again.
        valueDepth = open.back().depth;
      }
    }
    advance(1);
  }
  return std::nullopt;
}

}  // namespace

// ---- TomlWriter --------------------------------------------------------------------------------------

std::string TomlWriter::EnterPath(std::string_view key) {
  std::string saved = path_;
  if (!path_.empty()) path_ += '.';
  AppendKey(path_, key);
  return saved;
}

// The blank line separates tables and is left out at the very start of the text. The path must
// already hold the table's full name.
void TomlWriter::Header(std::string_view comment, bool arrayOfTables) {
  if (!out_.empty()) out_ += '\n';
  AppendComment(out_, comment);
  out_ += arrayOfTables ? "[[" : "[";
  out_ += path_;
  out_ += arrayOfTables ? "]]\n" : "]\n";
}

// Leaves the line open after the equals sign; each caller adds the value and the line end.
void TomlWriter::KeyLine(std::string_view key, std::string_view comment) {
  AppendComment(out_, comment);
  AppendKey(out_, key);
  out_ += " = ";
}

// Without this line an empty list would leave no trace in the file, and a later load would keep
// whatever list the record held before.
void TomlWriter::EmptyArray(std::string_view key, std::string_view comment) {
  KeyLine(key, comment);
  out_ += "[]\n";
}

void TomlWriter::Plain(std::string_view key, const std::string& value, std::string_view comment) {
  KeyLine(key, comment);
  AppendBasicString(out_, value);
  out_ += '\n';
}

void TomlWriter::Plain(std::string_view key, bool value, std::string_view comment) {
  KeyLine(key, comment);
  out_ += value ? "true\n" : "false\n";
}

void TomlWriter::Plain(std::string_view key, std::int64_t value, std::string_view comment) {
  KeyLine(key, comment);
  out_ += fmt::format("{}\n", value);
}

void TomlWriter::Plain(std::string_view key, const std::vector<std::string>& value, std::string_view comment) {
  KeyLine(key, comment);
  out_ += '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i) out_ += ", ";
    AppendBasicString(out_, value[i]);
  }
  out_ += "]\n";
}

// ---- TomlDocument and TomlReader ---------------------------------------------------------------------

base::Result<TomlDocument> TomlDocument::Parse(std::string_view text, std::string source) {
  // Runs first because the parser itself could exhaust the stack on deeply nested text, and no
  // exception handler would catch that.
  if (const auto deep = FindTooDeep(text)) {
    return base::Fail(
        fmt::format("{}:{}:{}: nested deeper than {} levels", source, deep->line, deep->column, kMaxTomlNesting));
  }
  auto impl = std::make_shared<Impl>();
  // The parser's own error is caught ahead of the general one, as it is a standard exception too
  // and would otherwise lose its line and column.
  try {
    impl->table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return base::Fail(fmt::format("{}:{}:{}: {}", source, at.line, at.column, e.description()));
  } catch (const std::exception& e) {
    return base::Fail(fmt::format("{}: {}", source, e.what()));
  }
  TomlDocument doc;
  doc.impl_ = std::move(impl);
  return doc;
}

// The document is copied first and shares ownership of the tree, so the table pointer stays valid
// even if the caller's document goes away.
TomlReader::TomlReader(const TomlDocument& doc) : doc_(doc), table_(&doc_.impl().table) {}

base::Status TomlReader::Result() const {
  if (error_) return base::Fail(*error_);
  return base::Ok();
}

// Looks only in the current table. Null means the key is absent, which Field takes as leaving the
// value alone.
const void* TomlReader::Find(std::string_view key) const {
  return static_cast<const toml::table*>(table_)->get(key);
}

// Keys are joined unquoted here, unlike in the writer, because this path appears only in messages.
std::string TomlReader::EnterPath(std::string_view key) {
  std::string saved = path_;
  if (!path_.empty()) path_ += '.';
  path_ += key;
  return saved;
}

// Must be called while the path still names the offending key, before the caller restores it. Once
// the error is set, Field does nothing more.
void TomlReader::Mismatch(const void* node, std::string_view expected) {
  const toml::node& n = Node(node);
  const auto& src = n.source();
  const std::string file = src.path ? *src.path : std::string("toml");
  error_ = base::Error(fmt::format("{}:{}:{}: {}: expected {}, found {}", file, src.begin.line, src.begin.column,
                                   path_, expected, TypeName(n)));
}

bool TomlReader::EnterTable(const void* node) {
  if (Node(node).is_table()) return true;
  Mismatch(node, "a table");
  return false;
}

std::optional<std::size_t> TomlReader::ArraySize(const void* node) {
  if (const toml::array* a = Node(node).as_array()) return a->size();
  Mismatch(node, "an array");
  return std::nullopt;
}

// The node must have passed ArraySize, and the index must lie below the size it gave.
const void* TomlReader::Element(const void* node, std::size_t i) const {
  return Node(node).as_array()->get(i);
}

void TomlReader::Read(const void* node, std::string& value) {
  if (const auto* s = Node(node).as_string()) {
    value = s->get();
  } else {
    Mismatch(node, "a string");
  }
}

void TomlReader::Read(const void* node, bool& value) {
  if (const auto* b = Node(node).as_boolean()) {
    value = b->get();
  } else {
    Mismatch(node, "a boolean");
  }
}

// Only TOML integers count: 1.0 is a float and is refused, not converted.
void TomlReader::Read(const void* node, std::int64_t& value) {
  if (const auto* i = Node(node).as_integer()) {
    value = i->get();
  } else {
    Mismatch(node, "an integer");
  }
}

void TomlReader::Read(const void* node, std::vector<std::string>& value) {
  auto size = ArraySize(node);
  if (!size) return;
  std::vector<std::string> out;
  const std::string saved = path_;
  for (std::size_t i = 0; i < *size; ++i) {
    const void* element = Element(node, i);
    // Gives the element its index for the message: the third entry of "tags" is named "tags[2]".
    path_ = saved + "[" + std::to_string(i) + "]";
    const auto* s = Node(element).as_string();
    if (!s) {
      Mismatch(element, "a string");
      break;
    }
    out.push_back(s->get());
  }
  path_ = saved;
  // The list is replaced only when every element was a string; otherwise it keeps its old entries.
  if (!Failed()) value = std::move(out);
}

// ---- Files -------------------------------------------------------------------------------------------

namespace {

// True when `path` is a symbolic link that leads to no file.
bool LinkToNothing(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, while stat below follows it. Only "no such file" counts, so a
  // link that fails for another reason, such as a loop, is not taken as leading nowhere.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Writes `text` into a new file beside `filename` and puts it in place: renamed over the old one
// (replace), or linked in only while there is none. False when a file was there and was kept.
base::Result<bool> PlaceConfigFile(const std::string& filename, std::string_view text, bool hidden, mode_t mode,
                                   bool replace) {
  if (filename.empty()) return base::Fail("open: no file name");
  const std::string dir = platform::DirName(filename);
  const std::size_t slash = filename.find_last_of('/');
  const std::string name = slash == std::string::npos ? filename : filename.substr(slash + 1);
  // The temporary file shares the target's directory because rename and link work only within one
  // file system.
  std::string temp = platform::JoinPath({dir, "." + name + ".new-XXXXXX"});
  // mkostemp replaces the X's inside the string, so from here on it holds the real name for
  // rename, link and unlink.
  platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return base::Fail(base::SystemError("open", filename, errno));
  // The error is built before this runs, so closing and unlinking cannot disturb the errno it was
  // made from.
  auto discard = [&](base::Error e) {
    fd.Reset();
    ::unlink(temp.c_str());
    return base::Fail(std::move(e));
  };
  // mkostemp creates the file for its owner only. fchmod then sets the mode exactly, without the
  // umask taking bits away.
  if (::fchmod(fd.Get(), mode) != 0) return discard(base::SystemError("chmod", filename, errno));
  if (const int err = platform::WriteAll(fd.Get(), text); err != 0) return discard(base::SystemError("write", filename, err));
  // The data must reach the disk before the name points to it, or a crash could leave an empty or
  // partial file under the final name.
  if (::fsync(fd.Get()) != 0) return discard(base::SystemError("sync", filename, errno));
  // A failed mark is held back, not treated as fatal: the content still goes into place and the
  // error is reported at the end.
  base::Status mark = base::Ok();
  if (hidden) mark = platform::SetHidden(temp);
  // Closing can bring up a late write error, so it is checked while the old file is still
  // untouched.
  if (const int err = fd.Close(); err != 0) return discard(base::SystemError("close", filename, err));
  if (replace) {
    if (::rename(temp.c_str(), filename.c_str()) != 0) return discard(base::SystemError("rename", filename, errno));
  } else {
    // Where no hard link can be made (a file system without them answers in more than one way), and
    // over a link to no file (there is no file to keep, and opening it would make an empty one at its
    // end), the file is renamed in place, as WriteConfigFile does.
    const int linked = ::link(temp.c_str(), filename.c_str()) == 0 ? 0 : errno;
    // After a successful link the file has two names and the temporary one is dropped. When a real
    // file was already there, the same unlink discards the new content and the old file stays.
    if (linked == 0 || (linked == EEXIST && !LinkToNothing(filename))) {
      ::unlink(temp.c_str());
      if (linked == EEXIST) return false;
    } else if (::rename(temp.c_str(), filename.c_str()) != 0) {
      return discard(base::SystemError("rename", filename, errno));
    }
  }
  // Syncing the directory makes the new name itself last through a crash. It is best effort, so a
  // failure is ignored.
  if (platform::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) (void)::fsync(d.Get());
  // An error from here does not mean that nothing was written: the new file is already in place.
  if (!mark) return base::Fail(mark.error().Wrap(fmt::format("hide {}", filename)));
  return true;
}

}  // namespace

base::Status WriteConfigFile(const std::string& filename, std::string_view text, bool hidden, mode_t mode) {
  // With replacement asked for, success always means written, so the flag carries no news and is
  // dropped.
  auto placed = PlaceConfigFile(filename, text, hidden, mode, true);
  if (!placed) return base::Fail(placed.error());
  return base::Ok();
}

base::Result<bool> CreateConfigFile(const std::string& filename, std::string_view text, bool hidden, mode_t mode) {
  return PlaceConfigFile(filename, text, hidden, mode, false);
}

base::Result<std::string> ReadConfigFile(const std::string& filename, mode_t mode) {
  platform::UniqueFd fd(::open(filename.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!fd) return base::Fail(base::SystemError("open", filename, errno));
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is tried again instead of being reported.
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError("read", filename, errno));
    }
    if (n == 0) break;
    // Checked before appending, so the text never grows past the limit, whatever size the file
    // claims or reaches while being read.
    if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      return base::Fail(fmt::format("read {}: larger than {} bytes", filename, kMaxFileBytes));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace vorn::config
