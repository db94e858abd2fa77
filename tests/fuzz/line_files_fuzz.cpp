// Fuzz target of the line files that push stores entry by entry and pull writes back in columns
// (".msg", ".model", ".enum"), through a real store in a folder of the target's own, and of the
// stored names that pull turns into paths. The first input byte picks the mode (its value modulo 4:
// 0 ".msg", 1 ".model", 2 ".enum", 3 a stored name); the rest is the file's text or the name.
// - The push of a line file either stores it or fails naming the file with a refused duplicate key;
//   the push of an enum file always stores it.
// - Change detection of a pushed ".msg" file finds no change, unless a line begins with a
//   byte-order mark (which the push drops and the comparison keeps).
// - The pulled file ends every line with one line feed, keeps its keys in byte order, and pushed
//   again stores the same entries (not checked when a line file's key begins with a byte-order mark,
//   which the second push drops).
// - A stored name is refused, or its path is the project folder, "/", then clean elements: none
//   empty, ".", "..", or holding a backslash or a NUL byte.
// Nothing else may happen (no crash, leak or undefined behaviour).

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/fileservice/file_ops.hpp"
#include "packagemanager/change_detection.hpp"
#include "packagemanager/project_files.hpp"
#include "packagemanager/pull.hpp"
#include "packagemanager/push.hpp"
#include "platform/kv/store.hpp"
#include "require.hpp"

namespace {

using namespace vorn;
using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The folders of one run, removed at exit: the project pushed, the folder pulled into, the stores.
struct Sandbox {
  std::string root;
  std::string project;
  std::string pulled;
  std::string store;
  std::string again;
};

std::string RemoveCommand(const std::string& path) { return "rm -rf '" + path + "'"; }

const Sandbox& TheSandbox() {
  static const Sandbox box = [] {
    std::string name = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/vorn-lines-fuzz-XXXXXX");
    Require(::mkdtemp(name.data()) != nullptr, "temporary folder made");
    Sandbox b{name, name + "/project", name + "/pulled", name + "/store.db", name + "/again.db"};
    Require(::mkdir(b.project.c_str(), 0755) == 0 && ::mkdir(b.pulled.c_str(), 0755) == 0, "folders made");
    static std::string removal = RemoveCommand(name);
    std::atexit([] { (void)std::system(removal.c_str()); });
    return b;
  }();
  return box;
}

void WriteText(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Require(f != nullptr, "file opened for writing");
  Require(std::fwrite(text.data(), 1, text.size(), f) == text.size(), "file written");
  Require(std::fclose(f) == 0, "file closed");
}

// The entries of one bucket of the store, in the store's order.
Entries Stored(const std::string& dbpath, const std::string& bucketName) {
  Entries out;
  auto store = kv::Open(dbpath, 0644, std::nullopt, true);
  Require(store.has_value(), "store opened to read");
  const auto viewed = store->View([&](kv::Tx& tx) -> base::Status {
    auto bucket = tx.FindBucket(bucketName);
    if (!bucket) return base::Ok();
    return bucket->ForEach([&](std::string_view k, std::string_view v) { out.emplace_back(k, v); });
  });
  Require(viewed.has_value(), "store read");
  Require(store->Close().has_value(), "store closed");
  return out;
}

base::Status PushFile(const std::string& root, const std::string& dbpath, std::string_view ext) {
  Require(packagemanager::Remove(dbpath).has_value(), "old store removed");
  if (ext == ".enum") return packagemanager::PushEnum(root, dbpath);
  return packagemanager::PushSpaceSplitFile(root, dbpath, ext);
}

bool AnyLineStartsWithBom(std::string_view text) {
  for (std::size_t pos = 0; pos <= text.size();) {
    if (text.substr(pos).starts_with(kBom)) return true;
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

void CheckPulledLayout(std::string_view text) {
  Require(text.empty() || text.back() == '\n', "every pulled line ends with a line feed");
  Require(text.find('\r') == std::string_view::npos, "no carriage return is pulled");
  std::string previous;
  bool first = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line = text.substr(pos, end - pos);
    const std::string_view key = line.substr(0, line.find(' '));
    if (!first) Require(previous < key, "pulled keys in byte order");
    previous = std::string(key);
    first = false;
    pos = end + 1;
  }
}

void CheckPullName(std::string_view name) {
  const auto target = packagemanager::PullTarget("/p", name);
  if (!target) {
    Require(target.error().Text().find("leaves the project folder") != std::string::npos, "a refusal says why");
    return;
  }
  const std::string_view path(*target);
  Require(path.starts_with("/p/") && path.size() > 3, "a stored name's path lies below the project folder");
  Require(path.find('\\') == std::string_view::npos && path.find('\0') == std::string_view::npos,
          "no backslash or NUL byte in a path");
  for (std::size_t pos = 3; pos <= path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    Require(!element.empty() && element != "." && element != "..", "every element of the path is clean");
    pos = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kEndings[] = {".msg", ".model", ".enum"};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 4 == 3) {
    CheckPullName(text);
    return 0;
  }
  const std::string_view ext = kEndings[data[0] % 4];
  const Sandbox& box = TheSandbox();
  const std::string file = "f" + std::string(ext);
  const std::string bucketName = "\\" + file;
  WriteText(box.project + "/" + file, text);

  const auto pushed = PushFile(box.project, box.store, ext);
  if (!pushed) {
    Require(ext != ".enum", "an enum file is always stored");
    Require(pushed.error().Is(packagemanager::ErrNotAllowDuplicated), "a line file is refused for a duplicate key only");
    Require(pushed.error().Text().find(file) != std::string::npos, "the refusal names the file");
    Require(Stored(box.store, bucketName).empty(), "a refused file stores nothing");
    return 0;
  }
  const Entries entries = Stored(box.store, bucketName);

  if (ext == ".msg" && !AnyLineStartsWithBom(text)) {
    const auto changes = packagemanager::DetectChanges(box.project, box.store, {".msg"});
    Require(changes.has_value(), "changes detected");
    Require(changes->empty(), "a file as pushed has no change");
  }

  const std::string pulledFile = box.pulled + "/" + file;
  ::unlink(pulledFile.c_str());
  const auto pulled = ext == ".enum" ? packagemanager::PullEnum(box.store, box.pulled)
                                     : packagemanager::PullSpaceSplitFile(box.store, box.pulled, ext);
  Require(pulled.has_value(), "the store pulled");
  auto back = fileservice::ReadRegularFile(pulledFile);
  Require(back.has_value() || entries.empty(), "a file with entries is pulled");
  if (!back) return 0;
  CheckPulledLayout(*back);

  // A line file's key that begins with a byte-order mark (the line began with two) loses it when
  // pushed again, and may then meet another key.
  if (ext != ".enum") {
    for (const auto& e : entries) {
      if (std::string_view(e.first).starts_with(kBom)) return 0;
    }
  }
  WriteText(box.project + "/" + file, *back);
  const auto again = PushFile(box.project, box.again, ext);
  Require(again.has_value(), "a pulled file pushes again");
  Require(Stored(box.again, bucketName) == entries, "a pulled file pushed again stores the same entries");
  return 0;
}
