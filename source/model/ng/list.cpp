/*
 * Turns fault records into JSON and back, and builds the views of a whole list. WriteItem gives
 * the form shared by Item::Json and List::Json, with the code as a number, while ModelOf gives the
 * form behind JsonModels and JsonText, with the code's name. RecordKey and RecordNumber are
 * inverses that carry a record number through the store's byte keys.
 */
#include "model/ng/list.hpp"

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace vorn::ng {
namespace {

// The code goes out as a number because FromJson refuses a string there.
void WriteItem(base::JsonWriter& w, const Item& item) {
  w.BeginObject()
      .Key("category").String(item.CATEGORY)
      .Key("type").Uint(item.TYPE)
      .Key("group").String(item.GROUP)
      .Key("message").String(item.MESSAGE)
      .EndObject();
}

// The category comes from the list's map key, not from item.CATEGORY; a code without a name gives
// an empty Type.
JsonModel ModelOf(const std::string& category, const Item& item) {
  return {category, item.GROUP, std::string(TypeName(item.TYPE)), item.MESSAGE};
}

}  // namespace

std::string Item::Json() const {
  base::JsonWriter w;
  WriteItem(w, *this);
  auto text = w.Finish();
  return text ? std::move(*text) : std::string();
}

std::optional<Item> Item::FromJson(std::string_view json) {
  // The parser ends its input at a NUL byte, and a NUL inside a value is an error there, so a record
  // holding one is damaged: it would otherwise read as the JSON before the NUL.
  if (json.find('\0') != std::string_view::npos) return std::nullopt;
  // The false argument turns exceptions off, so bad syntax comes back as a discarded value.
  auto doc = nlohmann::json::parse(base::ValidUtf8(json), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Item item;
  // Returns true for an absent or null key and leaves the default in place; only a value of
  // another type gives false.
  auto text = [&](const char* key, std::string& out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("category", item.CATEGORY) || !text("group", item.GROUP) || !text("message", item.MESSAGE)) {
    return std::nullopt;
  }
  if (auto it = doc.find("type"); it != doc.end() && !it->is_null()) {
    // The range is tested before the cast, which would turn 65536 into 0. Negative and fractional
    // numbers are refused too.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFF) return std::nullopt;
    item.TYPE = static_cast<NGTYPE>(it->get<std::uint64_t>());
  }
  return item;
}

std::vector<JsonModel> List::JsonModels() const {
  std::vector<JsonModel> out;
  for (const auto& [category, items] : Items) {
    for (const auto& item : items) out.push_back(ModelOf(category, item));
  }
  return out;
}

std::string List::JsonText() const {
  base::JsonWriter w;
  w.BeginArray();
  for (const auto& m : JsonModels()) {
    w.BeginObject()
        .Key("category").String(m.Category)
        .Key("group").String(m.Group)
        .Key("type").String(m.Type)
        .Key("message").String(m.Message)
        .EndObject();
  }
  w.EndArray();
  auto text = w.Finish();
  return text ? std::move(*text) : text.error().Text();
}

void List::ForEach(const std::function<void(const std::string&, const Item&)>& fn) const {
  if (!fn) return;
  for (const auto& [category, items] : Items) {
    for (const auto& item : items) fn(category, item);
  }
}

List List::Filter(std::string_view query) const {
  List out;
  const std::size_t eq = query.find('=');
  if (eq == std::string_view::npos || query.substr(0, eq) != "group") return out;
  std::string_view rest = query.substr(eq + 1);
  // For "group=a=b" the rest is "a=b" and the group "a"; without a second "=" the whole rest is
  // taken.
  const std::string_view group = rest.substr(0, rest.find('='));
  for (const auto& [category, items] : Items) {
    for (const auto& item : items) {
      // The category is created on its first match, so categories without one are absent from the
      // result.
      if (item.GROUP == group) out.Items[category].push_back(item);
    }
  }
  return out;
}

std::string List::Json() const {
  base::JsonWriter w;
  w.BeginObject().Key("items").BeginObject();
  for (const auto& [category, items] : Items) {
    w.Key(category).BeginArray();
    for (const auto& item : items) WriteItem(w, item);
    w.EndArray();
  }
  w.EndObject().EndObject();
  auto text = w.Finish();
  return text ? std::move(*text) : text.error().Text();
}

std::string RecordKey(std::uint32_t number) {
  std::string key(4, '\0');
  // Lowest byte first: 258 (0x0102) becomes the bytes 02 01 00 00.
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

std::optional<std::uint32_t> RecordNumber(std::string_view key) {
  if (key.size() != 4) return std::nullopt;
  std::uint32_t n = 0;
  // Starts at the highest byte, so 02 01 00 00 gives 258 again. The cast keeps bytes from 0x80 up
  // from being sign-extended into the higher bits.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(key[i]);
  return n;
}

}  // namespace vorn::ng
