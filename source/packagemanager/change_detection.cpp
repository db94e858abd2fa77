#include "packagemanager/change_detection.hpp"

#include <optional>
#include <unordered_map>

#include <fmt/core.h>

#include "base/text.hpp"
#include "helper/logger/logger.hpp"
#include "packagemanager/project_files.hpp"
#include "platform/kv/store.hpp"

namespace vorn::packagemanager {
namespace {

constexpr std::string_view kMsg = ".msg";

std::string JoinWords(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out.append(words[i]);
  }
  return out;
}

// Key to value of the lines of a ".msg" text; a later line replaces an earlier one with the same key.
KeyValueMap ParseMsgText(std::string_view text) {
  KeyValueMap map;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto words = base::Fields(text.substr(pos, end - pos));
    pos = end + 1;
    if (words.empty()) continue;
    // Files are mostly kept in key order, where the end is the right place.
    map.insert_or_assign(map.end(), std::string(words[0]), JoinWords(words, 1));
  }
  return map;
}

bool EndsWithAny(std::string_view name, const std::vector<std::string>& endings) {
  for (const std::string& e : endings) {
    if (name.ends_with(e)) return true;
  }
  return false;
}

struct FolderFile {
  std::string path;  // change path
  std::string text;
};

std::string StoredWhole(const kv::Tx& tx, const std::string& bucketName) {
  auto bucket = tx.FindBucket(bucketName);
  if (!bucket) return {};
  auto value = bucket->Get(bucketName);
  return value ? std::string(*value) : std::string();
}

std::string KeyLine(std::string_view key, std::string_view value) {
  std::string out(key);
  out += ' ';
  out.append(value);
  return out;
}

}  // namespace

std::string normalizeKeyValueLine(std::string_view line) {
  constexpr std::string_view kProperty = "property:";
  const std::size_t at = line.find(kProperty);
  if (at == std::string_view::npos) return JoinWords(base::Fields(line), 0);
  std::string out = JoinWords(base::Fields(base::TrimSpace(line.substr(0, at))), 0);
  out += ' ';
  out.append(base::TrimSpace(line.substr(at)));
  return out;
}

std::string normalizeContent(std::string_view content) {
  std::string out;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = base::TrimSpace(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (!first) out += '\n';
    first = false;
    out += normalizeKeyValueLine(line);
  }
  return out;
}

std::vector<FileChange> compareKeyValueMaps(const std::string& filePath, const KeyValueMap& oldMap,
                                            const KeyValueMap& newMap) {
  // Both maps are in key order: one pass over both finds the keys of each kind.
  std::vector<FileChange> changes;
  auto old = oldMap.begin();
  std::vector<KeyValueMap::const_iterator> gone;
  auto deleteOld = [&] { gone.push_back(old++); };
  for (const auto& [key, value] : newMap) {
    while (old != oldMap.end() && old->first < key) deleteOld();
    if (old == oldMap.end() || old->first != key) {
      logger::WriteInfo(fmt::format("[ADDED] file:{} key:{} value:{}", filePath, key, value));
      changes.push_back(FileChange{filePath, ChangeTypeAdded, {}, KeyLine(key, value)});
      continue;
    }
    if (old->second != value) {
      logger::WriteInfo(fmt::format("[MODIFIED] file:{} key:{} old:{} new:{}", filePath, key, old->second, value));
      changes.push_back(FileChange{filePath, ChangeTypeModified, KeyLine(key, old->second), KeyLine(key, value)});
    }
    ++old;
  }
  while (old != oldMap.end()) deleteOld();
  // The deleted keys are logged and listed after the others.
  for (const auto& g : gone) {
    logger::WriteInfo(fmt::format("[DELETED] file:{} key:{} value:{}", filePath, g->first, g->second));
    changes.push_back(FileChange{filePath, ChangeTypeDeleted, KeyLine(g->first, g->second), {}});
  }
  return changes;
}

base::Result<std::vector<FileChange>> DetectChanges(const std::string& root, const std::string& dbpath,
                                                    const std::vector<std::string>& extensions) {
  // Folder side.
  std::vector<FolderFile> folder;
  std::unordered_map<std::string, std::size_t> folderIndex;
  for (const std::string& ext : extensions) {
    auto paths = find(root, ext);
    if (!paths) return base::Fail(paths.error());
    for (const std::string& path : *paths) {
      auto name = StoredName(root, path);
      if (!name) {
        logger::WriteWarning(name.error().Text());
        continue;
      }
      auto text = ReadProjectFile(path);
      if (!text) {
        logger::WriteWarning(text.error().Text());
        continue;
      }
      std::string key = ChangePath(*name);
      if (auto it = folderIndex.find(key); it != folderIndex.end()) {
        folder[it->second].text = std::move(*text);
        continue;
      }
      folderIndex.emplace(key, folder.size());
      folder.push_back(FolderFile{std::move(key), std::move(*text)});
    }
  }

  std::vector<FileChange> changes;
  if (kv::NeverWritten(dbpath)) {
    for (FolderFile& f : folder) changes.push_back(FileChange{f.path, ChangeTypeAdded, {}, std::move(f.text)});
    return changes;
  }

  auto store = kv::Open(dbpath, 0644, std::nullopt, true);
  if (!store) return base::Fail(store.error());
  base::Status viewed = store->View([&](kv::Tx& tx) -> base::Status {
    changes.clear();
    // Stored side: normalised name -> the bucket's own name, in the store's order.
    std::vector<std::pair<std::string, std::string>> stored;
    std::unordered_map<std::string, std::size_t> storedIndex;
    if (auto s = tx.ForEach([&](std::string_view bucketName, kv::Bucket&) {
          std::string norm = ChangePath(bucketName);
          if (!EndsWithAny(norm, extensions)) return;
          if (auto it = storedIndex.find(norm); it != storedIndex.end()) {
            stored[it->second].second = std::string(bucketName);
            return;
          }
          storedIndex.emplace(norm, stored.size());
          stored.emplace_back(std::move(norm), std::string(bucketName));
        });
        !s) {
      return s;
    }

    for (const FolderFile& f : folder) {
      auto it = storedIndex.find(f.path);
      if (it == storedIndex.end()) {
        changes.push_back(FileChange{f.path, ChangeTypeAdded, {}, f.text});
        continue;
      }
      const std::string& bucketName = stored[it->second].second;
      if (f.path.ends_with(kMsg)) {
        KeyValueMap oldMap;
        if (auto bucket = tx.FindBucket(bucketName)) {
          if (auto s = bucket->ForEach([&](std::string_view k, std::string_view v) {
                // Keys come in order: each goes at the end.
                oldMap.emplace_hint(oldMap.end(), std::string(k), std::string(base::TrimSpace(v)));
              });
              !s) {
            return s;
          }
        }
        auto records = compareKeyValueMaps(f.path, oldMap, ParseMsgText(f.text));
        for (FileChange& c : records) changes.push_back(std::move(c));
        continue;
      }
      std::string old = StoredWhole(tx, bucketName);
      if (old != f.text && normalizeContent(old) != normalizeContent(f.text)) {
        changes.push_back(FileChange{f.path, ChangeTypeModified, std::move(old), f.text});
      }
    }

    for (const auto& [path, bucketName] : stored) {
      if (folderIndex.contains(path)) continue;
      if (path.ends_with(kMsg)) {
        changes.push_back(FileChange{path, ChangeTypeDeleted, {}, {}});
      } else {
        changes.push_back(FileChange{path, ChangeTypeDeleted, StoredWhole(tx, bucketName), {}});
      }
    }
    return base::Ok();
  });
  base::Status closed = store->Close();
  if (!viewed) return base::Fail(viewed.error());
  if (!closed) return base::Fail(closed.error());
  return changes;
}

}  // namespace vorn::packagemanager
