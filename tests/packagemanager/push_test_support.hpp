#pragma once
// Helpers of the push tests: project trees copied from the fixtures and the
// content of a repository store as a map, read and written (file bytes come from file_helpers.hpp, the
// printed output from capture_output.hpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/kv/store.hpp"
#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::testing {

// Copies the fixture folder tests/fixtures/push/<name> to `to`.
inline void CopyFixture(const std::string& name, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::filesystem::copy(FixturesDir() / "push" / name, to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// bucket name -> key -> value of every top-level bucket; nullopt when the store cannot be read.
using StoreContent = std::map<std::string, std::map<std::string, std::string>>;
inline std::optional<StoreContent> ReadStore(const std::string& path) {
  auto store = kv::Open(path, 0644, std::nullopt, true);
  if (!store) return std::nullopt;
  StoreContent content;
  auto s = store->View([&](kv::Tx& tx) {
    return tx.ForEach([&](std::string_view name, kv::Bucket& b) {
      auto& keys = content[std::string(name)];
      return b.ForEach([&](std::string_view k, std::string_view v) { keys[std::string(k)] = std::string(v); });
    });
  });
  (void)store->Close();
  if (!s) return std::nullopt;
  return content;
}

// Writes the buckets, keys and values into the store file, which is made when missing.
inline void WriteStore(const std::string& path, const StoreContent& content) {
  auto store = kv::Open(path, 0644);
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  auto s = store->Update([&](kv::Tx& tx) -> base::Status {
    for (const auto& [name, keys] : content) {
      auto b = tx.CreateBucketIfNotExists(name);
      if (!b) return base::Fail(b.error());
      for (const auto& [k, v] : keys) {
        if (auto put = b->Put(k, v); !put) return put;
      }
    }
    return base::Ok();
  });
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  ASSERT_TRUE(store->Close().has_value());
}

// Buckets of whole files, as a push stores them: each file's bytes in a bucket of its name, under that
// name as the key (a later file of the same name replaces an earlier one).
inline StoreContent FileBuckets(const std::vector<std::pair<std::string, std::string>>& files) {
  StoreContent content;
  for (const auto& [name, bytes] : files) content[name][name] = bytes;
  return content;
}

}  // namespace vorn::testing
