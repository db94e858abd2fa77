/*
 * Encodes a tree of plain values as SECS-II bytes. SerializeToSECS2 answers an empty value at
 * once, writes a lone text or byte sequence directly, and otherwise runs Walk twice: LeafSize and
 * HeaderSize add up the bytes, then Writer fills the buffer. Writer has no end pointer, so
 * LeafSize and Writer::Leaf must agree on the size of every kind, and a change to one needs the
 * matching change in the other. The value must also stay unchanged between the two passes.
 */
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

// Encoding takes two passes over the value: the first checks every length and type and adds up the
// size, the second writes into a buffer of exactly that size and cannot fail. Both walk the tree
// with an explicit stack.

namespace {

// Counts the format byte plus the length bytes: 255 gives 2, 256 gives 3 and 65,536 gives 4.
// Lengths above kMaxItemLength also give 4, so callers check that limit themselves.
std::size_t HeaderSize(std::size_t length) { return length <= 0xFF ? 2 : length <= 0xFFFF ? 3 : 4; }

std::unexpected<base::Error> TooLong(std::size_t length) {
  return base::Fail("item too long: " + base::FormatUint(length));
}

// The children of one list being walked.
struct Cursor {
  // When set, the walk goes by `index` through this vector; when null, it goes from `it` to `end`.
  // Both forms point into the value being encoded, which must outlive the cursor.
  const secsdata::PlainList* vec = nullptr;
  std::size_t index = 0;
  secsdata::PlainLinkedList::const_iterator it{};
  secsdata::PlainLinkedList::const_iterator end{};

  // Hands out the current child and steps past it. Null means that the list is used up, which
  // tells Walk to drop this cursor.
  const PlainValue* Next() {
    if (vec != nullptr) return index < vec->size() ? &(*vec)[index++] : nullptr;
    if (it == end) return nullptr;
    return &*it++;
  }
};

// The elements of a list-like value, or null when it is not one. A missing linked-list reference
// counts as an empty list.
bool Children(const PlainValue& value, Cursor& cursor, std::size_t& count) {
  switch (value.GetKind()) {
    case Kind::List: {
      const auto& l = std::get<secsdata::PlainList>(value.Get());
      cursor = Cursor{.vec = &l};
      count = l.size();
      return true;
    }
    case Kind::LinkedList: {
      const auto& l = std::get<secsdata::PlainLinkedList>(value.Get());
      cursor = Cursor{.it = l.begin(), .end = l.end()};
      count = l.size();
      return true;
    }
    case Kind::LinkedListRef: {
      // Static because the cursor keeps iterators into it after this function returns; a local
      // list would leave them dangling.
      static const secsdata::PlainLinkedList kEmpty;
      const auto& ref = std::get<secsdata::PlainLinkedListRef>(value.Get());
      const auto& l = ref ? *ref : kEmpty;
      cursor = Cursor{.it = l.begin(), .end = l.end()};
      count = l.size();
      return true;
    }
    // TextList also ends up here: its elements are strings, not PlainValues, so LeafSize and
    // Writer::Leaf handle the whole list as one leaf.
    default:
      return false;
  }
}

// Calls leaf(value) for every value that is not a list and list(count) before the children of each
// list, in writing order. An absent element of a list is passed to leaf as it is.
template <class Leaf, class List>
base::Status Walk(const PlainValue& root, Leaf&& leaf, List&& list) {
  // Holds one cursor for each list still open, the innermost last. For [a, [b], c] the calls are
  // list(3), leaf(a), list(1), leaf(b), leaf(c).
  std::vector<Cursor> stack;
  const PlainValue* next = &root;
  while (true) {
    if (next != nullptr) {
      Cursor c;
      std::size_t count = 0;
      if (Children(*next, c, count)) {
        // Must run before the children are visited, since the list header precedes them in the
        // output. An error from either callback ends the walk at once.
        if (auto st = list(count); !st) return st;
        stack.push_back(c);
      } else if (auto st = leaf(*next); !st) {
        return st;
      }
    }
    next = nullptr;
    // Closes finished lists until one has a child left; an empty list is pushed and dropped again
    // here. If the root is a leaf, the stack is empty and the walk ends after that one call.
    while (!stack.empty() && next == nullptr) {
      next = stack.back().Next();
      if (next == nullptr) stack.pop_back();
    }
    if (next == nullptr) return base::Ok();
  }
}

template <class T>
std::size_t ArrayBytes(const PlainValue& v) {
  return std::get<std::vector<T>>(v.Get()).size() * sizeof(T);
}

// The item size of a value that is not a list, after checking it can be written.
base::Result<std::size_t> LeafSize(const PlainValue& v, bool inList) {
  std::size_t data = 0;
  switch (v.GetKind()) {
    // Inside a list, the two bytes are the header of the empty text that Writer::Leaf puts in its
    // place.
    case Kind::None: return inList ? 2 : 0;
    case Kind::Text: data = std::get<std::string>(v.Get()).size(); break;
    case Kind::Bytes: data = std::get<Bytes>(v.Get()).size(); break;
    // The fixed sizes are a two-byte header plus the data: one data byte gives 3, two give 4, four
    // give 6 and eight give 10. Int and Uint count as four data bytes because the writer narrows
    // them.
    case Kind::Bool: case Kind::I1: case Kind::U1: return 3;
    case Kind::I2: case Kind::U2: return 4;
    case Kind::I4: case Kind::U4: case Kind::F4: case Kind::Int: case Kind::Uint: return 6;
    case Kind::I8: case Kind::U8: case Kind::F8: return 10;
    case Kind::I1Array: data = ArrayBytes<std::int8_t>(v); break;
    case Kind::I2Array: data = ArrayBytes<std::int16_t>(v); break;
    case Kind::I4Array: data = ArrayBytes<std::int32_t>(v); break;
    case Kind::I8Array: data = ArrayBytes<std::int64_t>(v); break;
    case Kind::U2Array: data = ArrayBytes<std::uint16_t>(v); break;
    case Kind::U4Array: data = ArrayBytes<std::uint32_t>(v); break;
    case Kind::U8Array: data = ArrayBytes<std::uint64_t>(v); break;
    case Kind::F4Array: data = ArrayBytes<float>(v); break;
    case Kind::F8Array: data = ArrayBytes<double>(v); break;
    // Adds the list's own header and one complete item per text: {"AB", "C"} takes 2 + (2 + 2) +
    // (2 + 1) = 9 bytes. Both the number of texts and the length of each are held to the limit.
    case Kind::TextList: {
      const auto& texts = std::get<secsdata::TextList>(v.Get());
      if (texts.size() > kMaxItemLength) return TooLong(texts.size());
      std::size_t total = HeaderSize(texts.size());
      for (const std::string& t : texts) {
        if (t.size() > kMaxItemLength) return TooLong(t.size());
        total += HeaderSize(t.size()) + t.size();
      }
      return total;
    }
    case Kind::Code: return std::get<secsdata::CodeValue>(v.Get()).width == 1 ? 3 : 6;
    case Kind::Unsupported:
      return base::Fail("unsupported data type: " + std::get<secsdata::UnsupportedValue>(v.Get()).typeName);
    // Walk passes these to its list callback, so they do not arrive here as leaves.
    case Kind::List: case Kind::LinkedList: case Kind::LinkedListRef: break;
  }
  // Checked before HeaderSize, which has no answer for longer data. A text of 300 bytes gives 3 +
  // 300 = 303.
  if (data > kMaxItemLength) return TooLong(data);
  return HeaderSize(data) + data;
}

// Writes into a buffer that the first pass sized.
class Writer {
 public:
  explicit Writer(std::uint8_t* at) : p_(at) {}

  void Header(FormatCode code, std::size_t length) {
    // These thresholds must match HeaderSize, or the header would not fit the space counted for
    // it. A text of 300 bytes gets 42 01 2C: format byte 40 with n = 2, then 0x012C with the high
    // byte first.
    const std::uint8_t n = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 3;
    *p_++ = static_cast<std::uint8_t>((code & 0xFC) | n);
    for (int i = n - 1; i >= 0; --i) *p_++ = static_cast<std::uint8_t>(length >> (8 * i));
  }

  template <class T>
  void Number(T value) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    // Shifting an unsigned copy of the same bits makes the output independent of the host's byte
    // order and works for floats too. An int16 of -2 becomes FF FE, and a float of 1.0 becomes 3F
    // 80 00 00.
    const U bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(U); ++i) *p_++ = static_cast<std::uint8_t>(bits >> (8 * (sizeof(U) - 1 - i)));
  }

  // The length comes from the size of T, so the argument's type must fit the format code. That is
  // why Leaf casts some of its arguments first.
  template <class T>
  void Scalar(FormatCode code, T value) {
    Header(code, sizeof(T));
    Number(value);
  }

  void Raw(FormatCode code, const void* data, std::size_t size) {
    Header(code, size);
    // An empty container may return a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (size != 0) std::memcpy(p_, data, size);
    p_ += size;
  }

  template <class T>
  void Array(FormatCode code, const PlainValue& v) {
    const auto& values = std::get<std::vector<T>>(v.Get());
    // The length counts bytes, not elements: three 16-bit numbers give 6. An empty vector gives a
    // header alone.
    Header(code, values.size() * sizeof(T));
    for (const T& x : values) Number(x);
  }

  void Leaf(const PlainValue& value) {
    const auto& v = value.Get();
    switch (value.GetKind()) {
      case Kind::None:
        // Only inside a list: an absent element still counts, so it is written as the empty text.
        Header(defined::SECS2_ASCII, 0);
        return;
      case Kind::Text: {
        const auto& s = std::get<std::string>(v);
        return Raw(defined::SECS2_ASCII, s.data(), s.size());
      }
      case Kind::Bytes: {
        const auto& b = std::get<Bytes>(v);
        return Raw(defined::SECS2_BINARY, b.data(), b.size());
      }
      // T is named explicitly because the conditional yields an int, which would otherwise be
      // written as four bytes.
      case Kind::Bool: return Scalar<std::uint8_t>(defined::SECS2_BOOLEAN, std::get<bool>(v) ? 1 : 0);
      case Kind::I1: return Scalar(defined::SECS2_I1, std::get<std::int8_t>(v));
      case Kind::I2: return Scalar(defined::SECS2_I2, std::get<std::int16_t>(v));
      case Kind::I4: return Scalar(defined::SECS2_I4, std::get<std::int32_t>(v));
      case Kind::I8: return Scalar(defined::SECS2_I8, std::get<std::int64_t>(v));
      case Kind::U1: return Scalar(defined::SECS2_U1, std::get<std::uint8_t>(v));
      case Kind::U2: return Scalar(defined::SECS2_U2, std::get<std::uint16_t>(v));
      case Kind::U4: return Scalar(defined::SECS2_U4, std::get<std::uint32_t>(v));
      case Kind::U8: return Scalar(defined::SECS2_U8, std::get<std::uint64_t>(v));
      case Kind::F4: return Scalar(defined::SECS2_F4, std::get<float>(v));
      case Kind::F8: return Scalar(defined::SECS2_F8, std::get<double>(v));
      // The default integers: the low 32 bits, the high ones dropped without a check.
      case Kind::Int:
        // The unsigned cast keeps the two's complement bits, so -1 is written as FF FF FF FF.
        return Scalar(defined::SECS2_I4, static_cast<std::uint32_t>(std::get<secsdata::DefaultInt>(v).value));
      case Kind::Uint:
        return Scalar(defined::SECS2_U4, static_cast<std::uint32_t>(std::get<secsdata::DefaultUint>(v).value));
      case Kind::I1Array: return Array<std::int8_t>(defined::SECS2_I1, value);
      case Kind::I2Array: return Array<std::int16_t>(defined::SECS2_I2, value);
      case Kind::I4Array: return Array<std::int32_t>(defined::SECS2_I4, value);
      case Kind::I8Array: return Array<std::int64_t>(defined::SECS2_I8, value);
      case Kind::U2Array: return Array<std::uint16_t>(defined::SECS2_U2, value);
      case Kind::U4Array: return Array<std::uint32_t>(defined::SECS2_U4, value);
      case Kind::U8Array: return Array<std::uint64_t>(defined::SECS2_U8, value);
      case Kind::F4Array: return Array<float>(defined::SECS2_F4, value);
      case Kind::F8Array: return Array<double>(defined::SECS2_F8, value);
      case Kind::TextList: {
        const auto& texts = std::get<secsdata::TextList>(v);
        Header(defined::SECS2_LIST, texts.size());
        for (const std::string& t : texts) Raw(defined::SECS2_ASCII, t.data(), t.size());
        return;
      }
      case Kind::Code: {
        const auto code = std::get<secsdata::CodeValue>(v);
        // A one-byte code is B of one byte (whatever its own SECS-II kind); a wider one is U4.
        if (code.width == 1) return Scalar(defined::SECS2_BINARY, static_cast<std::uint8_t>(code.bits));
        // Scalar takes the length from the type of `bits`, which has to be four bytes wide to
        // match the 6 that LeafSize counts.
        return Scalar(defined::SECS2_U4, code.bits);
      }
      case Kind::Unsupported: case Kind::List: case Kind::LinkedList: case Kind::LinkedListRef:
        return;  // refused or walked by the first pass
    }
  }

 private:
  // The next byte to write; it moves forward with every byte put out, so items must be written in
  // their final order.
  std::uint8_t* p_;
};

}  // namespace

base::Status createSECS2Header(Bytes& out, FormatCode formatCode, std::size_t length) {
  // Refusing before the resize leaves `out` as it was. On success the header follows whatever
  // `out` already holds.
  if (length > kMaxItemLength) return TooLong(length);
  const std::size_t at = out.size();
  out.resize(at + HeaderSize(length));
  // The write position is computed only after the resize, which may have moved the buffer.
  Writer(out.data() + at).Header(formatCode, length);
  return base::Ok();
}

base::Result<Bytes> SerializeToSECS2(const PlainValue& value) {
  // Has to come before the two passes: at the top level LeafSize counts zero bytes for None, while
  // Writer::Leaf would write two.
  if (value.IsNone()) return Bytes{};
  // A single text or byte sequence goes straight from the value into the result.
  if (value.GetKind() == Kind::Text || value.GetKind() == Kind::Bytes) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (const auto* s = value.As<std::string>()) {
      data = s->data();
      size = s->size();
    } else {
      const auto& b = *value.As<Bytes>();
      data = b.data();
      size = b.size();
    }
    // This path bypasses LeafSize, so it needs its own limit check. It also means that the header
    // call below cannot fail, which is why its status is not looked at.
    if (size > kMaxItemLength) return TooLong(size);
    Bytes out;
    // Reserving header and data together lets both be appended with a single allocation.
    out.reserve(HeaderSize(size) + size);
    createSECS2Header(out, value.GetKind() == Kind::Text ? defined::SECS2_ASCII : defined::SECS2_BINARY, size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
    return out;
  }

  std::size_t total = 0;
  auto measured = Walk(
      value,
      [&](const PlainValue& v) -> base::Status {
        // Only the root has the address of `value`; anything else was reached through a list, so
        // None counts as two bytes there.
        auto n = LeafSize(v, &v != &value);
        if (!n) return std::unexpected(n.error());
        total += *n;
        return base::Ok();
      },
      [&](std::size_t count) -> base::Status {
        // A list's length is its number of children, so the limit applies to the count and not to
        // the bytes they take up together.
        if (count > kMaxItemLength) return TooLong(count);
        total += HeaderSize(count);
        return base::Ok();
      });
  if (!measured) return std::unexpected(measured.error());

  // A list of the text "AB" and one 16-bit number measures 2 + 4 + 4 = 10 bytes, and the second
  // walk fills exactly those.
  Bytes out(total);
  Writer w(out.data());
  // The status is dropped because both callbacks return Ok in every case; whatever could be
  // refused has already ended the first walk.
  Walk(
      value,
      [&](const PlainValue& v) -> base::Status {
        w.Leaf(v);
        return base::Ok();
      },
      [&](std::size_t count) -> base::Status {
        w.Header(defined::SECS2_LIST, count);
        return base::Ok();
      });
  return out;
}

}  // namespace vorn::message
