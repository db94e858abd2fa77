/*
 * Turns item trees, or their JSON text, into SML text in a one-line and an indented form. The JSON
 * entry points parse to an item first and then take the same path as the item entry points. Each
 * form has its own tree walk with an explicit stack, and both hand every element that has no
 * children to one shared leaf writer. All writers append to one string passed down by reference,
 * so the order of calls is the order of the text.
 */
#include "helper/hsms/secsdata/sml.hpp"

#include <vector>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "helper/hsms/secsdata/item_json.hpp"

namespace vorn::secsdata {

namespace {

// The blank after the bracket is part of the count, so callers go on directly with the value.
void AppendCount(std::string& out, std::size_t n) {
  out += '[';
  out += base::FormatUint(n);
  out += "] ";
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

// Takes a code point, so single bytes and decoded UTF-8 sequences go through the same test.
bool Printable(char32_t c) { return c >= 0x20 && c <= 0x7E; }

// The count is in bytes, not characters. The text AB, CR, LF gives <A [4] "AB" 0x0D 0x0A>, and a
// lone two-byte U+00E9 gives <A [2] 0xE9>: two bytes counted, one shown.
void convertAsciiToSML(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "<A>";
    return;
  }
  bool plain = true;
  for (const char c : text) plain = plain && Printable(static_cast<unsigned char>(c));
  if (plain) {
    out += "<A ";
    if (text.size() > 1) AppendCount(out, text.size());
    AppendQuoted(out, text);
    out += '>';
    return;
  }
  // The mixed form: runs of printable characters in quotes, every other character as the low byte
  // of its code point.
  out += "<A ";
  AppendCount(out, text.size());
  const std::string_view s = text;
  // Start of the printable run not yet written; npos means that none is open.
  std::size_t run = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    char32_t code = byte;
    std::size_t size = 1;
    // A multi-byte sequence is decoded as a whole, so it yields one byte text and the index moves
    // past all its bytes.
    if (byte >= 0x80) {
      const base::DecodedRune r = base::DecodeRune(s.substr(i));
      code = r.rune;
      size = r.size;
    }
    if (Printable(code)) {
      if (run == std::string_view::npos) run = i;
    } else {
      // The run must be written before the byte that ends it, or the order of the text would
      // change.
      if (run != std::string_view::npos) {
        AppendQuoted(out, s.substr(run, i - run));
        out += ' ';
        run = std::string_view::npos;
      }
      AppendByteText(out, static_cast<std::uint8_t>(code & 0xFF));
      out += ' ';
    }
    i += size;
  }
  if (run != std::string_view::npos) {
    AppendQuoted(out, s.substr(run));
  } else {
    // With no run open the last thing written was a byte text and its blank; that blank goes
    // before the closing bracket.
    out.pop_back();
  }
  out += '>';
}

void convertJISToSML(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "<J>";
    return;
  }
  out += "<J ";
  if (text.size() > 1) AppendCount(out, text.size());
  AppendQuoted(out, text);
  out += '>';
}

void convertBinaryToSML(std::string& out, const Bytes& bytes) {
  if (bytes.empty()) {
    out += "<B>";
    return;
  }
  // Each byte takes five characters, as in "0x01 "; the 16 leave room for the brackets and the
  // count.
  out.reserve(out.size() + bytes.size() * 5 + 16);
  out += "<B ";
  if (bytes.size() > 1) AppendCount(out, bytes.size());
  AppendValueText(out, bytes);
  out += '>';
}

// The cast is unchecked: K has to be the class that belongs to the item's type, which the switch
// in AppendLeaf ensures.
template <class K>
void AppendNumber(std::string& out, std::string_view name, const SecsItem& item) {
  out += '<';
  out += name;
  out += ' ';
  out += ValueText(static_cast<const K&>(*item).Value);
  out += '>';
}

// Every element but a list with children.
void AppendLeaf(std::string& out, const SecsItem& item) {
  if (!item) {
    out += "<>";
    return;
  }
  switch (item->GetType()) {
    // Both walks write lists with children themselves, so a list that arrives here is empty.
    case SecsDataType::L: out += "<L>"; break;
    case SecsDataType::A: convertAsciiToSML(out, static_cast<const AsciiData&>(*item).Value); break;
    case SecsDataType::B: convertBinaryToSML(out, static_cast<const BinaryData&>(*item).Value); break;
    case SecsDataType::J: convertJISToSML(out, static_cast<const JData&>(*item).Value); break;
    case SecsDataType::BOOLEAN:
      out += static_cast<const BooleanData&>(*item).Value ? "<BOOLEAN 1>" : "<BOOLEAN 0>";
      break;
    case SecsDataType::U1: AppendNumber<U1Data>(out, "U1", item); break;
    case SecsDataType::U2: AppendNumber<U2Data>(out, "U2", item); break;
    case SecsDataType::U4: AppendNumber<U4Data>(out, "U4", item); break;
    case SecsDataType::U8: AppendNumber<U8Data>(out, "U8", item); break;
    case SecsDataType::I1: AppendNumber<I1Data>(out, "I1", item); break;
    case SecsDataType::I2: AppendNumber<I2Data>(out, "I2", item); break;
    case SecsDataType::I4: AppendNumber<I4Data>(out, "I4", item); break;
    case SecsDataType::I8: AppendNumber<I8Data>(out, "I8", item); break;
    case SecsDataType::F4: AppendNumber<F4Data>(out, "F4", item); break;
    case SecsDataType::F8: AppendNumber<F8Data>(out, "F8", item); break;
  }
}

void AppendListHeader(std::string& out, std::size_t n) {
  out += "<L [";
  out += base::FormatUint(n);
  out += ']';
}

// Lists still being written, with the index of their next child.
struct Open {
  // Points into the tree being written, which has to stay unchanged during the walk.
  const SecsItems* children;
  std::size_t next;
};

// Writes depth first. A list of U1 5 and an empty list gives <L [2] <U1 5> <L>>.
void convertToSMLCompact(std::string& out, const SecsItem& root) {
  std::vector<Open> open;
  const SecsItem* current = &root;
  for (;;) {
    const ListData* list = As<ListData>(*current);
    if (list != nullptr && !list->Value.empty()) {
      AppendListHeader(out, list->Value.size());
      open.push_back({&list->Value, 0});
    } else {
      AppendLeaf(out, *current);
    }
    // After an element, either steps to the next child of the innermost list or closes finished
    // lists until one has a child left. An empty stack means the root is done.
    for (;;) {
      if (open.empty()) return;
      Open& top = open.back();
      if (top.next < top.children->size()) {
        out += ' ';
        // The pointer goes into the tree, not into the stack, so it stays valid when a later push
        // moves the stack's entries.
        current = &(*top.children)[top.next++];
        break;
      }
      out += '>';
      open.pop_back();
    }
  }
}

void convertToSML(std::string& out, const SecsItem& root) {
  std::vector<Open> open;
  const SecsItem* current = &root;
  for (;;) {
    // The list at level open.size() (convertListToSML).
    bool complete = true;
    const ListData* list = As<ListData>(*current);
    // A single child that is itself a list, even an empty one, is left to the indented branch
    // below.
    if (list != nullptr && list->Value.size() == 1 && As<ListData>(list->Value[0]) == nullptr) {
      AppendListHeader(out, 1);
      out += ' ';
      AppendLeaf(out, list->Value[0]);
      out += '>';
    } else if (list != nullptr && !list->Value.empty()) {
      AppendListHeader(out, list->Value.size());
      out += '\n';
      open.push_back({&list->Value, 0});
      // The header has already ended its line, so the loop below must not add another line break
      // before the first child.
      complete = false;
    } else {
      AppendLeaf(out, *current);
    }
    for (;;) {
      if (open.empty()) return;
      // Ends the line of a finished element only while a list is open around it, so the whole text
      // has no line break at its end.
      if (complete) out += '\n';
      Open& top = open.back();
      if (top.next < top.children->size()) {
        // The stack already counts the list itself: children of the root list get two blanks, and
        // its closing bracket gets none.
        out.append(2 * open.size(), ' ');
        current = &(*top.children)[top.next++];
        break;
      }
      out.append(2 * (open.size() - 1), ' ');
      out += '>';
      open.pop_back();
      complete = true;
    }
  }
}

}  // namespace

std::string ConvertToSMLStringCompact(const SecsItem& item) {
  std::string out;
  convertToSMLCompact(out, item);
  return out;
}

std::string ConvertToSMLString(const SecsItem& item) {
  std::string out;
  convertToSML(out, item);
  return out;
}

base::Result<std::string> ConvertJSONToSMLString(std::string_view json) {
  // Both texts would otherwise be read as an empty A item and give <A>. The match is exact, so
  // null with blanks around it still takes that path.
  if (json.empty() || json == "null") return std::string("<>");
  auto item = ConvertFromJSONString(json);
  if (!item) return base::Fail(std::move(item.error()));
  return ConvertToSMLString(*item);
}

base::Result<std::string> ConvertJSONToSMLStringCompact(std::string_view json) {
  if (json.empty() || json == "null") return std::string("<>");
  auto item = ConvertFromJSONString(json);
  if (!item) return base::Fail(std::move(item.error()));
  return ConvertToSMLStringCompact(*item);
}

}  // namespace vorn::secsdata
