#include "packagemanager/pull.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include <fmt/core.h>

#include "base/text.hpp"
#include "helper/fileservice/file_ops.hpp"
#include "helper/logger/logger.hpp"
#include "model/repository/repository.hpp"
#include "packagemanager/project_files.hpp"
#include "platform/data_folder.hpp"
#include "platform/kv/store.hpp"
#include "platform/unique_fd.hpp"

namespace vorn::packagemanager {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr unsigned kFileMode = 0644;

bool AsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The stored name as a clean "/" path below the project folder.
base::Result<std::string> RelativePath(std::string_view name) {
  std::string_view rest = name;
  if (rest.starts_with('\\')) rest.remove_prefix(1);
  const bool drive = rest.size() >= 2 && AsciiLetter(rest[0]) && rest[1] == ':';
  if (!drive && rest.find('\0') == std::string_view::npos && repository::StaysInside(rest)) {
    std::string rel(rest);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    rel = platform::CleanPath(rel);
    if (rel != ".") return rel;
  }
  return base::Fail(fmt::format("{}: a stored name that leaves the project folder is refused", name));
}

// Makes the project folder with its parents, then the folders of `relDir` below it one by one, and
// gives the last one open. Each element below the project folder is opened from the one before
// without following a link, so an element that is anything but a real folder (a link included) is
// refused, also when it is put in place after it was made. The folders are held by path only
// (O_PATH): making, opening and writing inside them asks for search and write permission, as it did by
// path, not for the right to list them.
base::Result<platform::UniqueFd> OpenFoldersBelow(const std::string& endpoint, const std::string& relDir) {
  if (auto made = platform::MakeFolders(endpoint, kFolderMode); !made) return base::Fail(made.error());
  std::string path = platform::CleanPath(endpoint);
  platform::UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::Fail(base::SystemError("open", path, errno));
  if (relDir == ".") return dir;
  std::size_t pos = 0;
  while (pos < relDir.size()) {
    std::size_t end = relDir.find('/', pos);
    if (end == std::string::npos) end = relDir.size();
    const std::string element = relDir.substr(pos, end - pos);
    if (path != "/") path += '/';
    path += element;
    pos = end + 1;
    auto next = platform::MakeFolderAt(dir.Get(), element, path, kFolderMode);
    if (!next) return base::Fail(next.error());
    dir = std::move(*next);
  }
  return dir;
}

// The store opened read-only; nothing when no store was ever written there.
base::Result<std::optional<kv::Store>> OpenStore(const std::string& dbname) {
  if (kv::NeverWritten(dbname)) return std::optional<kv::Store>{};
  auto store = kv::Open(dbname, 0644, std::nullopt, true);
  if (!store) return base::Fail(store.error());
  return std::optional<kv::Store>(std::move(*store));
}

bool SelectsLineFile(std::string_view name, std::string_view ext) {
  if (StoredExtension(name) != ext) return false;
  const std::size_t n = name.size() - ext.size();
  return !(n >= 3 && name.substr(n - 3, 3) == ".in");
}

struct Target {
  std::string rel;      // below the project folder
  std::string content;  // the bytes to write
};

// The targets of one step inside a transaction, their content only when `content` is set.
base::Status Collect(const kv::Tx& tx, const PullStep& step, bool content, std::vector<Target>& out) {
  return tx.ForEach([&](std::string_view name, const kv::Bucket& bucket) -> base::Status {
    std::string text;
    switch (step.kind) {
      case PullStep::Kind::kWhole: {
        if (!name.ends_with(step.ext)) return base::Ok();
        // Only the key equal to the bucket's name is a stored whole file.
        const auto value = bucket.Get(name);
        if (!value) return base::Ok();
        if (content) text.assign(*value);
        break;
      }
      case PullStep::Kind::kLines:
        if (!SelectsLineFile(name, step.ext)) return base::Ok();
        if (content) {
          if (auto s = bucket.ForEach([&](std::string_view k, std::string_view v) { text += LineFileLine(step.ext, k, v); });
              !s) {
            return s;
          }
        }
        break;
      case PullStep::Kind::kEnum:
        if (StoredExtension(name) != ".enum") return base::Ok();
        if (content) {
          if (auto s = bucket.ForEach([&](std::string_view k, std::string_view v) { text += EnumLine(k, v); }); !s) {
            return s;
          }
        }
        break;
    }
    auto rel = RelativePath(name);
    if (!rel) return base::Fail(rel.error());
    out.push_back(Target{std::move(*rel), std::move(text)});
    return base::Ok();
  });
}

// Reads the step's targets in one transaction and writes them out; ends by making the project folder.
base::Status RunStep(const std::string& dbname, const std::string& endpoint, const PullStep& step) {
  std::vector<Target> targets;
  {
    auto store = OpenStore(dbname);
    if (!store) return base::Fail(store.error());
    if (*store) {
      auto read = (*store)->View([&](kv::Tx& tx) { return Collect(tx, step, true, targets); });
      (void)(*store)->Close();
      if (!read) return read;
    }
  }
  for (const Target& t : targets) {
    auto folder = OpenFoldersBelow(endpoint, platform::DirName(t.rel));
    if (!folder) return base::Fail(folder.error());
    const std::string path = platform::JoinPath({endpoint, t.rel});
    logger::WriteInfo("[CREATED] " + base::PadRight(path, 30));
    const std::size_t slash = t.rel.rfind('/');
    const std::string leaf = slash == std::string::npos ? t.rel : t.rel.substr(slash + 1);
    if (auto s = ReplaceFileAt(folder->Get(), leaf, path, t.content, kFileMode); !s) return s;
  }
  if (auto made = platform::MakeFolders(endpoint, kFolderMode); !made) return made;
  return fileservice::OpenFolder(endpoint);
}

// Words padded to a column; a word that fills its column is followed by one blank when more follow.
void AppendColumns(std::string& line, const std::vector<std::string_view>& words, std::size_t from, std::size_t width) {
  for (std::size_t i = from; i < words.size(); ++i) {
    line += base::PadRight(words[i], width);
    if (i + 1 < words.size() && base::CodePoints(words[i]) >= width) line += ' ';
  }
}

}  // namespace

std::string_view StoredExtension(std::string_view name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '\\' || c == '/') break;
    if (c == '.') return name.substr(i);
  }
  return {};
}

base::Result<std::string> PullTarget(const std::string& endpoint, std::string_view name) {
  auto rel = RelativePath(name);
  if (!rel) return base::Fail(rel.error());
  return platform::JoinPath({endpoint, *rel});
}

std::string LineFileLine(std::string_view ext, std::string_view key, std::string_view value) {
  const bool msg = base::ToLowerAscii(ext) == ".msg";
  const std::size_t keyWidth = msg ? 30 : 50;
  const std::size_t firstWidth = msg ? 20 : 50;
  const std::size_t restWidth = msg ? 30 : 50;
  const auto words = base::Fields(value);
  std::string line = base::PadRight(key, keyWidth);
  if (!words.empty()) {
    line += ' ';
    line += base::PadRight(words[0], firstWidth);
    line += ' ';
    AppendColumns(line, words, 1, restWidth);
  }
  line += '\n';
  return line;
}

std::string EnumLine(std::string_view key, std::string_view value) {
  const auto words = base::Fields(value);
  if (words.empty()) return {};
  std::string line = base::PadRight(key, 50);
  line += ' ';
  for (std::string_view w : words) {
    line += ' ';
    line += base::PadRight(w, 30);
  }
  line += '\n';
  return line;
}

base::Status Pull(const std::string& dbname, const std::string& endpoint, std::string_view ext) {
  return RunStep(dbname, endpoint, PullStep{PullStep::Kind::kWhole, std::string(ext)});
}

base::Status PullSpaceSplitFile(const std::string& dbname, const std::string& endpoint, std::string_view ext) {
  return RunStep(dbname, endpoint, PullStep{PullStep::Kind::kLines, std::string(ext)});
}

base::Status PullEnum(const std::string& dbname, const std::string& endpoint) {
  return RunStep(dbname, endpoint, PullStep{PullStep::Kind::kEnum, {}});
}

base::Status CheckPullNames(const std::string& dbname, const std::vector<PullStep>& steps) {
  auto store = OpenStore(dbname);
  if (!store) return base::Fail(store.error());
  if (!*store) return base::Ok();
  std::vector<Target> targets;
  auto read = (*store)->View([&](kv::Tx& tx) -> base::Status {
    for (const PullStep& step : steps) {
      if (auto s = Collect(tx, step, false, targets); !s) return s;
    }
    return base::Ok();
  });
  (void)(*store)->Close();
  return read;
}

}  // namespace vorn::packagemanager
