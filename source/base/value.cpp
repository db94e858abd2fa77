/*
 * Builds, reads, compares and prints dynamically typed values. The factories start from a nil or
 * integer value and set its kind; container contents move into shared storage that nobody changes
 * afterwards, so copies of a value point at the same elements. The absent forms leave that storage
 * unset and raise a flag, which the accessors turn into an empty container and the equality test
 * still tells apart. Text output walks the same accessors and recurses into nested values.
 */
#include "base/value.hpp"

#include "base/number_text.hpp"

namespace vorn::base {

namespace {

// The accessors return references, so an unset pointer needs an empty object that outlives the
// call; these three serve every value.
const ValueList kNoItems;
const ValueMap kNoEntries;
const ValueFields kNoFields;

}  // namespace

// The constructor sets the width to 64 and bits then replaces it. The number is neither cut nor
// checked against that width, so the caller passes one that fits.
Value Value::Int(std::int64_t v, int bits) {
  Value r(v);
  r.bits_ = static_cast<std::uint8_t>(bits);
  return r;
}

Value Value::Uint(std::uint64_t v, int bits) {
  Value r(v);
  r.bits_ = static_cast<std::uint8_t>(bits);
  return r;
}

Value Value::Bytes(std::string_view bytes) {
  Value r;
  r.kind_ = ValueKind::kBytes;
  r.text_.assign(bytes);
  return r;
}

// Differs from Bytes("") in the flag alone: both have empty text, yet they compare unequal.
Value Value::NilBytes() {
  Value r;
  r.kind_ = ValueKind::kBytes;
  r.absent_ = true;
  return r;
}

Value Value::List(ValueList items) {
  Value r;
  r.kind_ = ValueKind::kList;
  r.list_ = std::make_shared<const ValueList>(std::move(items));
  return r;
}

Value Value::NilList() {
  Value r;
  r.kind_ = ValueKind::kList;
  r.absent_ = true;
  return r;
}

Value Value::Map(ValueMap entries) {
  Value r;
  r.kind_ = ValueKind::kMap;
  r.map_ = std::make_shared<const ValueMap>(std::move(entries));
  return r;
}

// The elements of an initializer list are const, so keys and values are copied here; {"a", 1},
// {"a", 2} leaves one entry, a = 2.
Value Value::Map(std::initializer_list<std::pair<std::string, Value>> entries) {
  ValueMap m;
  for (const auto& [k, v] : entries) m.insert_or_assign(k, v);
  return Map(std::move(m));
}

Value Value::NilMap() {
  Value r;
  r.kind_ = ValueKind::kMap;
  r.absent_ = true;
  return r;
}

Value Value::Record(ValueFields fields) {
  Value r;
  r.kind_ = ValueKind::kRecord;
  r.fields_ = std::make_shared<const ValueFields>(std::move(fields));
  return r;
}

// Unlike a map, a record keeps duplicate names and their order; Find then returns the first of
// them.
Value Value::Record(std::initializer_list<std::pair<std::string, Value>> fields) {
  return Record(ValueFields(fields.begin(), fields.end()));
}

std::int64_t Value::AsInt() const {
  if (kind_ == ValueKind::kInt) return scalar_.i;
  // Keeps the bit pattern: an unsigned 18446744073709551615 comes back as -1.
  if (kind_ == ValueKind::kUint) return static_cast<std::int64_t>(scalar_.u);
  return 0;
}

std::uint64_t Value::AsUint() const {
  if (kind_ == ValueKind::kUint) return scalar_.u;
  if (kind_ == ValueKind::kInt) return static_cast<std::uint64_t>(scalar_.i);
  return 0;
}

double Value::AsDouble() const {
  switch (kind_) {
    case ValueKind::kFloat64: return scalar_.d;
    case ValueKind::kFloat32: return scalar_.f;
    // Integers beyond 2^53 in magnitude may be rounded, since a double has 53 bits of precision.
    case ValueKind::kInt: return static_cast<double>(scalar_.i);
    case ValueKind::kUint: return static_cast<double>(scalar_.u);
    default: return 0;
  }
}

const ValueList& Value::Items() const { return list_ ? *list_ : kNoItems; }
const ValueMap& Value::Entries() const { return map_ ? *map_ : kNoEntries; }
const ValueFields& Value::Fields() const { return fields_ ? *fields_ : kNoFields; }

// The pointer leads into the shared storage, so it holds as long as some value still owns that
// storage. An absent map has none and falls through to nullptr. Map lookup is by key order, record
// lookup a scan in declared order.
const Value* Value::Find(std::string_view key) const {
  if (kind_ == ValueKind::kMap && map_) {
    auto it = map_->find(key);
    return it == map_->end() ? nullptr : &it->second;
  }
  if (kind_ == ValueKind::kRecord && fields_) {
    for (const auto& [name, v] : *fields_) {
      if (name == key) return &v;
    }
  }
  return nullptr;
}

bool Value::operator==(const Value& o) const {
  // Width and absence count as content: the number 1 with 8 bits differs from 1 with 64, and an
  // absent list differs from an empty one.
  if (kind_ != o.kind_ || bits_ != o.bits_ || absent_ != o.absent_) return false;
  switch (kind_) {
    case ValueKind::kNil: return true;
    case ValueKind::kBool: return scalar_.b == o.scalar_.b;
    case ValueKind::kInt: return scalar_.i == o.scalar_.i;
    case ValueKind::kUint: return scalar_.u == o.scalar_.u;
    // A NaN is unequal even to itself, so a list that holds one is unequal to its own copy.
    case ValueKind::kFloat32: return scalar_.f == o.scalar_.f;
    case ValueKind::kFloat64: return scalar_.d == o.scalar_.d;
    case ValueKind::kString:
    case ValueKind::kBytes: return text_ == o.text_;
    case ValueKind::kList: return Items() == o.Items();
    case ValueKind::kMap: return Entries() == o.Entries();
    case ValueKind::kRecord: return Fields() == o.Fields();
  }
  return false;
}

void AppendText(std::string& out, const Value& v) {
  switch (v.Kind()) {
    case ValueKind::kNil: out += "<nil>"; return;
    case ValueKind::kBool: out += v.AsBool() ? "true" : "false"; return;
    case ValueKind::kInt: out += FormatInt(v.AsInt()); return;
    case ValueKind::kUint: out += FormatUint(v.AsUint()); return;
    case ValueKind::kFloat32: out += FormatFloat32(v.AsFloat32()); return;
    case ValueKind::kFloat64: out += FormatFloat(v.AsDouble()); return;
    case ValueKind::kString: out += v.AsString(); return;
    case ValueKind::kBytes: {
      out += '[';
      bool first = true;
      // Read as unsigned, a byte 0xFF prints as 255; a signed char would widen to a huge number.
      for (unsigned char c : v.AsString()) {
        if (!first) out += ' ';
        first = false;
        out += FormatUint(c);
      }
      out += ']';
      return;
    }
    case ValueKind::kList: {
      out += '[';
      bool first = true;
      for (const Value& e : v.Items()) {
        if (!first) out += ' ';
        first = false;
        AppendText(out, e);
      }
      out += ']';
      return;
    }
    case ValueKind::kMap: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.Entries()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        AppendText(out, e);
      }
      out += ']';
      return;
    }
    case ValueKind::kRecord: {
      out += '{';
      bool first = true;
      // Field names are left out: a record with n = 3 and ok = true prints as {3 true}.
      for (const auto& [name, e] : v.Fields()) {
        if (!first) out += ' ';
        first = false;
        AppendText(out, e);
      }
      out += '}';
      return;
    }
  }
}

std::string ToText(const Value& v) {
  std::string out;
  AppendText(out, v);
  return out;
}

}  // namespace vorn::base
