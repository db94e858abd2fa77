#include "helper/hsms/secsdata/decoder.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vorn::secsdata {
namespace {

using Data = std::span<const std::uint8_t>;

base::Error OffsetError(const char* what, std::size_t offset) {
  return base::Error(fmt::format("{} at offset {}", what, offset));
}

struct Length {
  std::size_t value = 0;
  std::size_t bytes = 0;  // number of length bytes (the format byte's two low bits)
};

// The length field after the format byte at `o`.
base::Result<Length> extractLength(Data data, std::size_t o) {
  const std::size_t field = o + 1;
  if (field >= data.size()) return base::Fail(OffsetError("insufficient data for length", field));
  Length l;
  l.bytes = data[o] & 0x03;
  if (data.size() - field < l.bytes) return base::Fail(OffsetError("insufficient data for length", field));
  for (std::size_t i = 0; i < l.bytes; ++i) l.value = l.value << 8 | data[field + i];
  return l;
}

// A big-endian value of T's width, taken bit for bit (two's complement, IEEE 754).
template <class T>
T ReadBig(const std::uint8_t* p) {
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
            std::conditional_t<sizeof(T) == 2, std::uint16_t,
            std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v << 8 | p[i]);
  return std::bit_cast<T>(v);
}

bool Available(Data data, std::size_t d, std::size_t l) { return data.size() - d >= l; }

SecsItem TextItem(Data data, std::size_t d, std::size_t l, bool jis) {
  std::string text(reinterpret_cast<const char*>(data.data() + d), l);
  return jis ? J(std::move(text)) : Ascii(std::move(text));
}

// One value of a fixed width: exactly one value is accepted.
template <class K>
base::Result<SecsItem> parseSingle(Data data, std::size_t d, std::size_t l, const char* error) {
  using T = typename K::ValueType;
  if (l != sizeof(T) || !Available(data, d, l)) return base::Fail(OffsetError(error, d));
  return Make<K>(ReadBig<T>(data.data() + d));
}

// One or more values of a 1- or 2-byte width: one value is an item, more a list of single items.
template <class K>
base::Result<SecsItem> parseSeveral(Data data, std::size_t d, std::size_t l, const char* error) {
  using T = typename K::ValueType;
  if (l == 0 || l % sizeof(T) != 0 || !Available(data, d, l)) return base::Fail(OffsetError(error, d));
  const std::size_t count = l / sizeof(T);
  if (count == 1) return Make<K>(ReadBig<T>(data.data() + d));
  SecsItems items;
  items.reserve(count);  // the bytes of every value are present
  for (std::size_t i = 0; i < count; ++i) items.push_back(Make<K>(ReadBig<T>(data.data() + d + i * sizeof(T))));
  return List(std::move(items));
}

base::Result<SecsItem> parseBinary(Data data, std::size_t d, std::size_t l) {
  if (!Available(data, d, l)) return base::Fail(OffsetError("insufficient data for binary", d));
  return Binary(Bytes(data.begin() + d, data.begin() + d + l));
}
base::Result<SecsItem> parseASCII(Data data, std::size_t d, std::size_t l) {
  if (!Available(data, d, l)) return base::Fail(OffsetError("insufficient data for ASCII", d));
  return TextItem(data, d, l, false);
}
base::Result<SecsItem> parseJIS8(Data data, std::size_t d, std::size_t l) {
  if (!Available(data, d, l)) return base::Fail(OffsetError("insufficient data for JIS-8", d));
  return TextItem(data, d, l, true);
}
base::Result<SecsItem> parseBoolean(Data data, std::size_t d, std::size_t l) {
  if (l != 1 || !Available(data, d, 1)) return base::Fail(OffsetError("invalid boolean data", d));
  return Boolean(data[d] != 0);
}

// The reader of a non-list format byte; nullptr for an unsupported one.
using Reader = base::Result<SecsItem> (*)(Data, std::size_t, std::size_t);

Reader ReaderFor(std::uint8_t format) {
  if ((format & 0x03) == 0) return nullptr;
  switch (format >> 2) {
    case 010: return parseBinary;
    case 011: return parseBoolean;
    case 020: return parseASCII;
    case 021: return parseJIS8;
    case 030: return [](Data a, std::size_t d, std::size_t l) { return parseSingle<I8Data>(a, d, l, "invalid I8 data"); };
    case 031: return [](Data a, std::size_t d, std::size_t l) { return parseSeveral<I1Data>(a, d, l, "invalid I1 data"); };
    case 032: return [](Data a, std::size_t d, std::size_t l) { return parseSeveral<I2Data>(a, d, l, "invalid I2 data"); };
    case 034: return [](Data a, std::size_t d, std::size_t l) { return parseSingle<I4Data>(a, d, l, "invalid I4 data"); };
    case 040: return [](Data a, std::size_t d, std::size_t l) { return parseSingle<F8Data>(a, d, l, "invalid F8 data"); };
    case 044: return [](Data a, std::size_t d, std::size_t l) { return parseSingle<F4Data>(a, d, l, "invalid F4 data"); };
    case 050: return [](Data a, std::size_t d, std::size_t l) { return parseSingle<U8Data>(a, d, l, "invalid U8 data"); };
    case 051: return [](Data a, std::size_t d, std::size_t l) { return parseSeveral<U1Data>(a, d, l, "invalid U1 data"); };
    case 052: return [](Data a, std::size_t d, std::size_t l) { return parseSeveral<U2Data>(a, d, l, "invalid U2 data"); };
    case 054: return [](Data a, std::size_t d, std::size_t l) { return parseSingle<U4Data>(a, d, l, "invalid U4 data"); };
    default: return nullptr;
  }
}

// A list whose children are being read.
struct OpenList {
  std::size_t count;  // announced number of children
  SecsItems children;
};

}  // namespace

// The items are read in one forward pass. Open lists live on an explicit stack instead of the call
// stack, so the depth of the input never reaches the thread's stack; it is bounded by kMaxListNesting.
base::Result<SecsItem> ParseFromSECS2(std::span<const std::uint8_t> body) {
  if (body.empty()) return Ascii(std::string());

  std::vector<OpenList> open;
  std::size_t o = 0;
  base::Error failure;
  for (;;) {
    // parseSECS2Item at offset o.
    SecsItem item;
    if (o >= body.size()) {
      failure = OffsetError("insufficient data", o);
      break;
    }
    const std::uint8_t format = body[o];
    auto length = extractLength(body, o);
    if (!length) {
      failure = std::move(length.error());
      break;
    }
    const std::size_t d = o + 1 + length->bytes;
    const std::size_t l = length->value;
    if (format >= 0x01 && format <= 0x03) {
      if (open.size() >= kMaxListNesting) {
        failure = OffsetError("nesting too deep", o);
        break;
      }
      o = d;
      if (l > 0) {
        OpenList list{l, {}};
        // Each child takes at least two bytes: reserve no more than the remaining bytes can hold.
        list.children.reserve(std::min(l, (body.size() - d) / 2));
        open.push_back(std::move(list));
        continue;
      }
      item = List();
    } else {
      Reader reader = ReaderFor(format);
      if (reader == nullptr) {
        failure = base::Error(fmt::format("unsupported format code: 0x{:02x} at offset {}", format, o));
        break;
      }
      auto value = reader(body, d, l);
      if (!value) {
        failure = std::move(value.error());
        break;
      }
      item = std::move(*value);
      o = d + l;
    }
    // Hand the finished item to the open lists, closing every list it completes.
    for (;;) {
      if (open.empty()) return item;
      OpenList& top = open.back();
      top.children.push_back(std::move(item));
      if (top.children.size() < top.count) break;
      item = List(std::move(top.children));
      open.pop_back();
    }
  }
  // parseList: the failing child is wrapped once per enclosing list, innermost first.
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    failure = failure.Wrap(fmt::format("failed to parse list item {}", it->children.size()));
  }
  return base::Fail(std::move(failure));
}

}  // namespace vorn::secsdata
