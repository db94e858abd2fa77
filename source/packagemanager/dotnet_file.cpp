#include "packagemanager/dotnet_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "base/text.hpp"
#include "helper/fileservice/file_ops.hpp"
#include "helper/logger/logger.hpp"
#include "model/repository/walk.hpp"
#include "model/vornerr/vornerr.hpp"
#include "packagemanager/project_files.hpp"
#include "packagemanager/temp_file.hpp"
#include "platform/data_folder.hpp"
#include "platform/folder_list.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::packagemanager {
namespace {

constexpr std::string_view kMessagesFile = "messages.cs";
constexpr std::string_view kItemGroupEnd = "</ItemGroup>";

bool AsciiWordChar(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_';
}

// Every character other than A-Z, a-z, 0-9 and "_" as one "_"; `upper` upper-cases the first letter
// of each word first.
std::string IdentifierText(std::string_view text, bool upper) {
  std::string out;
  bool wordStart = true;
  while (!text.empty()) {
    const auto [rune, size] = base::DecodeRune(text);
    text.remove_prefix(size);
    char32_t r = rune;
    if (upper && wordStart) {
      if (r >= 'a' && r <= 'z') r = r - 'a' + 'A';
      if (r == U'\u0131') r = 'I';  // dotless i and long s have ASCII capitals
      if (r == U'\u017F') r = 'S';
    }
    // A word starts after an ASCII character that is not a letter, a digit or "_", and after a space.
    wordStart = r < 0x80 ? !AsciiWordChar(r) : base::IsSpace(r);
    out += AsciiWordChar(r) ? static_cast<char>(r) : '_';
  }
  return out;
}

bool StartsWithDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// The reserved words of C#, which the naming rules can produce ("class", "event", a folder "__makeref").
// Contextual keywords such as "var" are identifiers where a class or a constant is declared.
constexpr std::string_view kCSharpKeywords[] = {
    "__arglist", "__makeref", "__reftype", "__refvalue", "abstract", "as", "base", "bool", "break", "byte",
    "case", "catch", "char", "checked", "class", "const", "continue", "decimal", "default", "delegate", "do",
    "double", "else", "enum", "event", "explicit", "extern", "false", "finally", "fixed", "float", "for",
    "foreach", "goto", "if", "implicit", "in", "int", "interface", "internal", "is", "lock", "long", "namespace",
    "new", "null", "object", "operator", "out", "override", "params", "private", "protected", "public",
    "readonly", "ref", "return", "sbyte", "sealed", "short", "sizeof", "stackalloc", "static", "string",
    "struct", "switch", "this", "throw", "true", "try", "typeof", "uint", "ulong", "unchecked", "unsafe",
    "ushort", "using", "virtual", "void", "volatile", "while",
};

// The name as it is declared in C#: a reserved word with the verbatim prefix "@", which names the same
// identifier without the "@".
std::string Declared(const std::string& name) {
  const auto* end = std::end(kCSharpKeywords);
  return std::find(std::begin(kCSharpKeywords), end, name) != end ? "@" + name : name;
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path relative to the working folder with "\" separators.
base::Result<std::string> ProjectPath(const std::string& root, const std::string& path) {
  const std::string r = platform::CleanPath(root);
  const std::string p = platform::CleanPath(path);
  std::string rel;
  if (r == ".") {
    if (p.starts_with('/') || p == ".." || p.starts_with("../")) rel.clear();
    else rel = p;
  } else if (r == "/") {
    if (p.size() > 1 && p.starts_with('/')) rel = p.substr(1);
  } else if (p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/') {
    rel = p.substr(r.size() + 1);
  }
  if (rel.empty()) return base::Fail(fmt::format("Rel: can't make {} relative to {}", path, root));
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

std::string EntryLine(std::string_view element, std::string_view path) {
  return fmt::format("    <{} Include=\"{}\" />", element, XmlAttributeText(path));
}

// The values of every <Content Include="..." /> already in the project text.
std::set<std::string, std::less<>> ListedContent(std::string_view text) {
  constexpr std::string_view open = "<Content Include=\"";
  constexpr std::string_view close = "\" />";
  std::set<std::string, std::less<>> listed;
  std::size_t pos = 0;
  while ((pos = text.find(open, pos)) != std::string_view::npos) {
    const std::size_t start = pos + open.size();
    const std::size_t quote = text.find('"', start);
    if (quote != std::string_view::npos && quote > start && text.substr(quote).starts_with(close)) {
      listed.emplace(text.substr(start, quote - start));
      pos = quote + close.size();
    } else {
      ++pos;
    }
  }
  return listed;
}

// Every value after an `Include="` in the project text, up to the next quote: an entry whose
// attribute text is one of them is in the project already, whatever element holds it.
std::unordered_set<std::string_view> IncludedValues(std::string_view text) {
  constexpr std::string_view open = "Include=\"";
  std::unordered_set<std::string_view> values;
  std::size_t pos = 0;
  while ((pos = text.find(open, pos)) != std::string_view::npos) {
    const std::size_t start = pos + open.size();
    const std::size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) break;
    values.insert(text.substr(start, quote - start));
    pos = start;
  }
  return values;
}

// The "*.csproj" entries of the folder in name order; none when it cannot be listed.
std::vector<std::string> ProjectFiles(const std::string& root) {
  std::vector<std::string> names;
  auto entries = platform::ListFolder(root.empty() ? "." : root);
  if (!entries) return names;
  for (platform::FolderEntry& e : *entries) {
    if (e.name.ends_with(".csproj")) names.push_back(std::move(e.name));
  }
  return names;
}

struct MsgFolder {
  std::string folder;
  std::vector<std::string> files;
};

// The constants of one ".msg" file, appended to the class text. A name the class declares already
// (the same message in two files of the folder, or words that differ only in characters the naming
// replaces, "S1F1-Req" and "S1F1.Req") is left out: C# refuses a class that declares a name twice,
// and with it the whole project.
void AppendConstants(const std::string& path, const std::string& folderName, std::set<std::string>& declared,
                     std::string& out) {
  auto text = ReadProjectFile(path);
  if (!text) {
    logger::WriteInfo(fmt::format("[ERROR] Failed to read {}: {}", path, text.error().Text()));
    return;
  }
  const std::string base = BaseName(path);
  std::string_view rest = *text;
  std::size_t number = 0;
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    ++number;
    const auto words = base::Fields(line);
    if (!words.empty()) {
      const std::string name = DotNetConstantName(words[0]);
      if (declared.insert(name).second) {
        std::string value = folderName;
        value += '.';
        value += words[0];
        out += fmt::format("        public const string {} = {};\n", Declared(name), CSharpStringLiteral(value));
        logger::WriteInfo(fmt::format("[PROCESSED] {}:{} -> const {}", base, number, name));
      } else {
        logger::WriteInfo(fmt::format("[SKIPPED] {}:{} -> const {} is declared already", base, number, name));
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

std::string MessagesText(const std::vector<MsgFolder>& folders) {
  std::string out = "namespace vornix\n{\n";
  for (const MsgFolder& f : folders) {
    std::string folderName = BaseName(f.folder);
    if (folderName.empty() || folderName == ".") folderName = "General";
    const std::string className = DotNetClassName(folderName);
    out += fmt::format("    public static class {}\n    {{\n", Declared(className));
    std::set<std::string> declared;
    for (const std::string& file : f.files) AppendConstants(file, folderName, declared, out);
    out += "    }\n\n";
    logger::WriteInfo(fmt::format("[CLASS CREATED] {} with {} msg files", className, f.files.size()));
  }
  out += "}\n";
  return out;
}

// Writes the project text over the file (the file a link names, keeping its permission bits).
base::Status WriteProject(const std::string& path, const std::string& text) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    return base::Fail(base::SystemError("open", path, errno));
  }
  struct stat st {};
  const unsigned mode = ::stat(real, &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (auto written = ReplaceFile(real, text, mode); !written) return written;
  if (::chmod(real, mode) != 0) return base::Fail(base::SystemError("chmod", real, errno));
  return base::Ok();
}

// The project file held locked (flock) from its reading to its writing, so that commands updating it
// at the same time in other processes (two "new", a "new" and a pull) take turns instead of each
// writing what it read over the other's entries. The update puts a new file in place, so a lock
// that was waited for on the file replaced meanwhile is taken again on the file the path names now.
// A file that cannot be opened or locked serialises nothing; its read reports what is wrong.
platform::UniqueFd LockProject(const std::string& path) {
  for (;;) {
    // O_NONBLOCK: a named pipe in the file's place would hold the open; it is no file to lock.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    if (!fd || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) return platform::UniqueFd();
    int rc;
    do {
      rc = ::flock(fd.Get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return platform::UniqueFd();
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return fd;
    if (held.st_dev == now.st_dev && held.st_ino == now.st_ino) return fd;
  }
}

}  // namespace

std::string DotNetClassName(std::string_view folderName) {
  std::string name = IdentifierText(folderName, true);
  if (name.empty() || StartsWithDigit(name)) name.insert(0, "Folder_");
  return name;
}

std::string DotNetConstantName(std::string_view word) {
  std::string name = IdentifierText(word, false);
  if (name.empty() || StartsWithDigit(name)) name.insert(0, "MSG_");
  return name;
}

std::string CSharpStringLiteral(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto [r, size] = base::DecodeRune(text);
    const bool invalid = r == 0xFFFD && size == 1;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (invalid) {
          out += "\\uFFFD";
        } else if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029) {
          // Control characters and the characters that end a C# line.
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
        } else {
          out.append(text.substr(0, size));
        }
    }
    text.remove_prefix(size);
  }
  out += '"';
  return out;
}

std::string XmlAttributeText(std::string_view text) {
  std::string out;
  // The project is UTF-8: a name holding bytes that are not (one in a Windows code page) goes in with
  // U+FFFD for them, as the bytes themselves would make the whole project unreadable.
  for (const char c : base::ValidUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("&#x{:X};", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out;
}

base::Status UpdateDotNetFile(const std::string& root, const std::string& configDir) {
  // 1. The project file.
  const std::vector<std::string> projects = ProjectFiles(root);
  if (projects.empty()) {
    logger::WriteInfo("[NOT FOUND]" + configDir);
    return base::Fail(vornerr::ErrNotExists{"CSPROJ", configDir});
  }
  logger::WriteInfo("[FOUND]" + configDir);
  const std::string projectPath = root.empty() ? projects.front() : platform::JoinPath({root, projects.front()});
  const platform::UniqueFd projectLock = LockProject(projectPath);
  auto project = fileservice::ReadRegularFile(projectPath);
  if (!project) return base::Fail(project.error());
  std::string text = std::move(*project);
  const auto listed = ListedContent(text);

  // 2. The files below the repository folder.
  std::vector<std::string> entries;
  std::vector<MsgFolder> folders;
  std::size_t msgFiles = 0;
  auto walked = repository::Walk(configDir, [&](const repository::WalkEntry& e) -> base::Result<repository::WalkStep> {
    if (e.error != nullptr) return base::Fail(*e.error);
    if (e.folder) return repository::WalkStep::kContinue;
    // A new file that another command is writing beside its target is renamed away in a moment; an
    // entry for it would name a file that is not there.
    if (IsTempFileName(e.name)) return repository::WalkStep::kContinue;
    logger::WriteInfo("[FOUND]" + e.path);
    if (base::ToLowerAscii(e.name).ends_with(".msg")) {
      const std::string folder = platform::DirName(e.path);
      auto it = std::find_if(folders.begin(), folders.end(), [&](const MsgFolder& f) { return f.folder == folder; });
      if (it == folders.end()) it = folders.insert(folders.end(), MsgFolder{folder, {}});
      it->files.push_back(e.path);
      ++msgFiles;
      logger::WriteInfo("[MSG FILE FOUND] " + e.path);
    }
    auto rel = ProjectPath(root, e.path);
    if (!rel) return base::Fail(rel.error());
    if (listed.contains(XmlAttributeText(*rel))) {
      logger::WriteInfo("[SKIPPED] Already exists: " + *rel);
    } else {
      entries.push_back(EntryLine("Content", *rel));
      logger::WriteInfo("[ADDING] " + *rel);
    }
    return repository::WalkStep::kContinue;
  });
  if (!walked) return walked;

  // 3. The constants file.
  if (!folders.empty()) {
    const std::string path = platform::JoinPath({configDir, kMessagesFile});
    const std::string code = MessagesText(folders);
    if (auto written = ReplaceFile(path, code, 0644); !written) {
      logger::WriteInfo(fmt::format("[ERROR] Failed to write {}: {}", path, written.error().Text()));
    } else {
      logger::WriteInfo(
          fmt::format("[CREATED] {} with {} classes and {} total msg files", path, folders.size(), msgFiles));
      if (auto rel = ProjectPath(root, path); !rel) {
        logger::WriteInfo(fmt::format("[ERROR] Failed to get relative path for messages.cs: {}", rel.error().Text()));
      } else if (listed.contains(XmlAttributeText(*rel))) {
        logger::WriteInfo("[SKIPPED] messages.cs already exists in project: " + *rel);
      } else {
        entries.push_back(EntryLine("Compile", *rel));
        logger::WriteInfo("[ADDING TO PROJECT] " + *rel);
      }
    }
  }

  // 4. The new entries before the last "</ItemGroup>".
  if (!entries.empty() && text.find(kItemGroupEnd) != std::string::npos) {
    // One pass over the text finds what it includes; a search of the whole text per entry took
    // seconds for a project of 10,000 entries that gets as many new ones.
    const auto included = IncludedValues(text);
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
      const std::size_t first = entry.find('"');
      const std::size_t last = entry.rfind('"');
      const std::string path = entry.substr(first + 1, last - first - 1);
      if (included.contains(path)) {
        logger::WriteInfo("[SKIPPED] Already exists: " + path);
      } else {
        kept.push_back(entry);
        logger::WriteInfo("[ADDING] " + path);
      }
    }
    if (!kept.empty()) {
      std::string insert = "\n";
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) insert += '\n';
        insert += kept[i];
      }
      insert += '\n';
      text.insert(text.rfind(kItemGroupEnd), insert);
    }
  }

  // 5. The project file, changed or not.
  if (auto written = WriteProject(projectPath, text); !written) return written;
  logger::WriteInfo("[ADDED][CSPROJ] Files added to " + projects.front());
  return base::Ok();
}

}  // namespace vorn::packagemanager
