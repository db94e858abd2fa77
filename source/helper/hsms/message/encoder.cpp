#include "helper/hsms/message/encoder.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/number_text.hpp"

namespace vorn::message {

using defined::FormatCode;
using secsdata::Bytes;
using secsdata::PlainValue;
using Kind = PlainValue::Kind;

namespace {

template <class T>
void PutBigEndian(Bytes& out, T value) {
  using U = std::make_unsigned_t<
      std::conditional_t<std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>, T>>;
  U bits;
  if constexpr (std::is_floating_point_v<T>) {
    bits = std::bit_cast<U>(value);
  } else {
    bits = static_cast<U>(value);
  }
  const std::size_t at = out.size();
  out.resize(at + sizeof(U));
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    out[at + i] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(U) - 1 - i)));
  }
}

template <class T>
base::Status serializeScalar(Bytes& out, FormatCode code, T value) {
  if (auto st = createSECS2Header(out, code, sizeof(T)); !st) return st;
  PutBigEndian(out, value);
  return base::Ok();
}

// Texts and byte sequences: the bytes unchanged.
base::Status serializeRaw(Bytes& out, FormatCode code, const void* data, std::size_t size) {
  if (auto st = createSECS2Header(out, code, size); !st) return st;
  const std::size_t at = out.size();
  out.resize(at + size);
  if (size != 0) std::memcpy(out.data() + at, data, size);
  return base::Ok();
}

template <class T>
base::Status serializeArray(Bytes& out, FormatCode code, const std::vector<T>& values) {
  if (values.size() > kMaxItemLength / sizeof(T)) {
    return base::Fail("item too long: " + base::FormatUint(values.size() * sizeof(T)));
  }
  if (auto st = createSECS2Header(out, code, values.size() * sizeof(T)); !st) return st;
  out.reserve(out.size() + values.size() * sizeof(T));
  for (const T& v : values) PutBigEndian(out, v);
  return base::Ok();
}

// The children of one list being written.
struct Cursor {
  const secsdata::PlainList* vec = nullptr;
  std::size_t index = 0;
  secsdata::PlainLinkedList::const_iterator it{};
  secsdata::PlainLinkedList::const_iterator end{};

  const PlainValue* Next() {
    if (vec != nullptr) return index < vec->size() ? &(*vec)[index++] : nullptr;
    if (it == end) return nullptr;
    return &*it++;
  }
};

class Encoder {
 public:
  explicit Encoder(Bytes& out) : out_(out) {}

  base::Status Run(const PlainValue& root) {
    if (auto st = One(root); !st) return st;
    while (!stack_.empty()) {
      const PlainValue* next = stack_.back().Next();
      if (next == nullptr) {
        stack_.pop_back();
        continue;
      }
      if (next->IsNone()) {
        // An absent element still counts in the list's length: it is written as the empty text.
        out_.push_back(defined::SECS2_ASCII);
        out_.push_back(0x00);
        continue;
      }
      if (auto st = One(*next); !st) return st;
    }
    return base::Ok();
  }

 private:
  base::Status One(const PlainValue& value) {
    const auto& v = value.Get();
    switch (value.GetKind()) {
      case Kind::None:
        return base::Ok();
      case Kind::Text: {
        const auto& s = std::get<std::string>(v);
        return serializeRaw(out_, defined::SECS2_ASCII, s.data(), s.size());
      }
      case Kind::Bytes: {
        const auto& b = std::get<Bytes>(v);
        return serializeRaw(out_, defined::SECS2_BINARY, b.data(), b.size());
      }
      case Kind::Bool:
        return serializeScalar<std::uint8_t>(out_, defined::SECS2_BOOLEAN, std::get<bool>(v) ? 1 : 0);
      case Kind::I1: return serializeScalar(out_, defined::SECS2_I1, std::get<std::int8_t>(v));
      case Kind::I2: return serializeScalar(out_, defined::SECS2_I2, std::get<std::int16_t>(v));
      case Kind::I4: return serializeScalar(out_, defined::SECS2_I4, std::get<std::int32_t>(v));
      case Kind::I8: return serializeScalar(out_, defined::SECS2_I8, std::get<std::int64_t>(v));
      case Kind::U1: return serializeScalar(out_, defined::SECS2_U1, std::get<std::uint8_t>(v));
      case Kind::U2: return serializeScalar(out_, defined::SECS2_U2, std::get<std::uint16_t>(v));
      case Kind::U4: return serializeScalar(out_, defined::SECS2_U4, std::get<std::uint32_t>(v));
      case Kind::U8: return serializeScalar(out_, defined::SECS2_U8, std::get<std::uint64_t>(v));
      case Kind::F4: return serializeScalar(out_, defined::SECS2_F4, std::get<float>(v));
      case Kind::F8: return serializeScalar(out_, defined::SECS2_F8, std::get<double>(v));
      case Kind::Int:
        // The low 32 bits; the high ones are dropped without a check.
        return serializeScalar(out_, defined::SECS2_I4,
                               static_cast<std::uint32_t>(std::get<secsdata::DefaultInt>(v).value));
      case Kind::Uint:
        return serializeScalar(out_, defined::SECS2_U4,
                               static_cast<std::uint32_t>(std::get<secsdata::DefaultUint>(v).value));
      case Kind::I1Array: return serializeArray(out_, defined::SECS2_I1, std::get<std::vector<std::int8_t>>(v));
      case Kind::I2Array: return serializeArray(out_, defined::SECS2_I2, std::get<std::vector<std::int16_t>>(v));
      case Kind::I4Array: return serializeArray(out_, defined::SECS2_I4, std::get<std::vector<std::int32_t>>(v));
      case Kind::I8Array: return serializeArray(out_, defined::SECS2_I8, std::get<std::vector<std::int64_t>>(v));
      case Kind::U2Array: return serializeArray(out_, defined::SECS2_U2, std::get<std::vector<std::uint16_t>>(v));
      case Kind::U4Array: return serializeArray(out_, defined::SECS2_U4, std::get<std::vector<std::uint32_t>>(v));
      case Kind::U8Array: return serializeArray(out_, defined::SECS2_U8, std::get<std::vector<std::uint64_t>>(v));
      case Kind::F4Array: return serializeArray(out_, defined::SECS2_F4, std::get<std::vector<float>>(v));
      case Kind::F8Array: return serializeArray(out_, defined::SECS2_F8, std::get<std::vector<double>>(v));
      case Kind::List: {
        const auto& items = std::get<secsdata::PlainList>(v);
        if (auto st = createSECS2Header(out_, defined::SECS2_LIST, items.size()); !st) return st;
        stack_.push_back(Cursor{.vec = &items});
        return base::Ok();
      }
      case Kind::LinkedList:
        return serializeContainerList(std::get<secsdata::PlainLinkedList>(v));
      case Kind::LinkedListRef: {
        const auto& ref = std::get<secsdata::PlainLinkedListRef>(v);
        if (!ref) return createSECS2Header(out_, defined::SECS2_LIST, 0);  // a missing list is empty
        return serializeContainerList(*ref);
      }
      case Kind::TextList: {
        const auto& texts = std::get<secsdata::TextList>(v);
        if (auto st = createSECS2Header(out_, defined::SECS2_LIST, texts.size()); !st) return st;
        for (const std::string& t : texts) {
          if (auto st = serializeRaw(out_, defined::SECS2_ASCII, t.data(), t.size()); !st) return st;
        }
        return base::Ok();
      }
      case Kind::Code: {
        const auto code = std::get<secsdata::CodeValue>(v);
        switch (code.width) {
          case 1: return serializeScalar(out_, defined::SECS2_BINARY, static_cast<std::uint8_t>(code.bits));
          case 2: return serializeScalar(out_, defined::SECS2_U2, static_cast<std::uint16_t>(code.bits));
          default: return serializeScalar(out_, defined::SECS2_U4, code.bits);
        }
      }
      case Kind::Unsupported:
        return base::Fail("unsupported data type: " + std::get<secsdata::UnsupportedValue>(v).typeName);
    }
    return base::Fail("unsupported data type: unknown");
  }

  base::Status serializeContainerList(const secsdata::PlainLinkedList& items) {
    if (auto st = createSECS2Header(out_, defined::SECS2_LIST, items.size()); !st) return st;
    stack_.push_back(Cursor{.it = items.begin(), .end = items.end()});
    return base::Ok();
  }

  Bytes& out_;
  std::vector<Cursor> stack_;
};

}  // namespace

base::Status createSECS2Header(Bytes& out, FormatCode formatCode, std::size_t length) {
  if (length > kMaxItemLength) return base::Fail("item too long: " + base::FormatUint(length));
  const std::uint8_t n = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 3;
  out.push_back(static_cast<std::uint8_t>((formatCode & 0xFC) | n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  return base::Ok();
}

base::Result<Bytes> SerializeToSECS2(const PlainValue& value) {
  Bytes out;
  switch (value.GetKind()) {
    case Kind::Text: out.reserve(4 + std::get<std::string>(value.Get()).size()); break;
    case Kind::Bytes: out.reserve(4 + std::get<Bytes>(value.Get()).size()); break;
    default: break;
  }
  if (auto st = Encoder(out).Run(value); !st) return base::Fail(std::move(st.error()));
  return out;
}

}  // namespace vorn::message
