#pragma once
// Fault records and lists of them, with their JSON forms.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "model/ng/types.hpp"

namespace vorn::ng {

// One fault record. Stored as {"category":...,"type":...,"group":...,"message":...}; `key` (the
// record number) is not part of it.
struct Item {
  std::int64_t key = 0;
  ::vorn::ng::CATEGORY CATEGORY;
  NGTYPE TYPE = 0;
  std::string GROUP;
  std::string MESSAGE;

  // The stored JSON text.
  std::string Json() const;
  // Reads the stored JSON text (absent keys stay empty or zero); nullopt for a text that is not such
  // an object or has a value of another type.
  static std::optional<Item> FromJson(std::string_view json);

  bool operator==(const Item&) const = default;
};

// The JSON view of one record: its category, group, the code's name and the message.
struct JsonModel {
  std::string Category;
  std::string Group;
  std::string Type;
  std::string Message;

  bool operator==(const JsonModel&) const = default;
};

// Records by category.
struct List {
  std::map<std::string, std::vector<Item>> Items;

  // The JSON array of the JsonModel of every record ("[]" for none).
  std::string JsonText() const;
  std::vector<JsonModel> JsonModels() const;
  // fn(category, item) for every record; nothing when fn is empty.
  void ForEach(const std::function<void(const std::string&, const Item&)>& fn) const;
  // The records of one group: `query` is "group=<name>" (exact, case-sensitive); any other query
  // gives an empty list. Parts after a second "=" are ignored.
  List Filter(std::string_view query) const;
  // {"items":{"<category>":[<Item JSON>,...],...}}, categories in sorted order.
  std::string Json() const;
};

// The 4-byte little-endian key of a record number, and back (nullopt for a key of another length).
std::string RecordKey(std::uint32_t number);
std::optional<std::uint32_t> RecordNumber(std::string_view key);

}  // namespace vorn::ng
