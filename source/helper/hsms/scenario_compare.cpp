/*
 * Walks an expected and a received item tree side by side and writes the differences it finds to
 * the given logger; nothing is returned, so the log is the only result. compareSecsObjects settles
 * the kind of each pair first and then picks the helper for that kind, which may therefore take
 * both items as present and of one type. compareList sends its pairs of children back to
 * compareSecsObjects, so the two call each other once per nesting level.
 */
#include "helper/hsms/scenario_compare.hpp"

#include <string>

#include "base/text.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::hsms {
namespace {

using secsdata::SecsDataType;
using secsdata::SecsItem;

// The kind of an item; no item is a kind of its own, named "Unknown".
int KindOf(const SecsItem& item) { return item ? static_cast<int>(item->GetType()) : -1; }

std::string_view KindName(int kind) { return secsdata::String(static_cast<SecsDataType>(kind)); }

bool IsNumeric(SecsDataType type) {
  switch (type) {
    case SecsDataType::U1:
    case SecsDataType::U2:
    case SecsDataType::U4:
    case SecsDataType::U8:
    case SecsDataType::I1:
    case SecsDataType::I2:
    case SecsDataType::I4:
    case SecsDataType::I8:
    case SecsDataType::F4:
    case SecsDataType::F8:
      return true;
    default:
      return false;
  }
}

// The compact SML serves all ten numeric types with one comparison, without a cast to each class.
// Equality is that of the printed text, so two values that print alike raise no error.
void compareNumeric(const EngineLogger& log, const SecsItem& expected, const SecsItem& received) {
  const std::string e = secsdata::ConvertToSMLStringCompact(expected);
  const std::string r = secsdata::ConvertToSMLStringCompact(received);
  if (e != r) log.Error("NUMERIC_MISMATCH", {LogField::String("expected", e), LogField::String("received", r)});
}

void compareASCII(const EngineLogger& log, const secsdata::AsciiData& expected, const secsdata::AsciiData& received) {
  if (expected.Value != received.Value) {
    log.Error("ASCII_MISMATCH",
              {LogField::String("Expected", expected.Value), LogField::String("Received", received.Value)});
  }
}

void compareBinary(const EngineLogger& log, const secsdata::BinaryData& expected,
                   const secsdata::BinaryData& received) {
  if (expected.Value != received.Value) {
    log.Error("BINARY_MISMATCH", {LogField::String("Expected_hex", base::HexUpper(expected.Value)),
                                  LogField::String("Received_hex", base::HexUpper(received.Value))});
  }
}

void compareBoolean(const EngineLogger& log, const secsdata::BooleanData& expected,
                    const secsdata::BooleanData& received) {
  if (expected.Value != received.Value) {
    log.Error("BOOLEAN_MISMATCH", {LogField::Bool("Expected", expected.Value), LogField::Bool("Received", received.Value)});
  }
}

void compareList(const EngineLogger& log, const secsdata::ListData& expected, const secsdata::ListData& received) {
  // The loop below indexes both lists with one counter, so unequal sizes must leave here: with 3
  // expected and 2 received children, i = 2 would read past the received list.
  if (expected.Value.size() != received.Value.size()) {
    log.Error("LIST_LENGTH_MISMATCH", {LogField::Uint("Expected_length", expected.Value.size()),
                                       LogField::Uint("Received_length", received.Value.size())});
    return;
  }
  for (std::size_t i = 0; i < expected.Value.size(); ++i) compareSecsObjects(log, expected.Value[i], received.Value[i]);
}

}  // namespace

void compareSecsObjects(const EngineLogger& log, const SecsItem& expected, const SecsItem& received) {
  const int kind = KindOf(expected);
  // Has to come before the casts below: As gives null for an item of another type, and its result
  // is dereferenced unchecked.
  if (kind != KindOf(received)) {
    log.Error("TYPE_MISMATCH", {LogField::String("expected_type", KindName(kind)),
                                LogField::String("received_type", KindName(KindOf(received)))});
    return;
  }
  // The kinds are equal here, so a missing expected item means both are missing (-1 on both
  // sides), which counts as no difference.
  if (!expected) return;
  const SecsDataType type = expected->GetType();
  if (IsNumeric(type)) {
    compareNumeric(log, expected, received);
    return;
  }
  switch (type) {
    case SecsDataType::A:
      compareASCII(log, *secsdata::As<secsdata::AsciiData>(expected), *secsdata::As<secsdata::AsciiData>(received));
      break;
    case SecsDataType::B:
      compareBinary(log, *secsdata::As<secsdata::BinaryData>(expected), *secsdata::As<secsdata::BinaryData>(received));
      break;
    case SecsDataType::BOOLEAN:
      compareBoolean(log, *secsdata::As<secsdata::BooleanData>(expected),
                     *secsdata::As<secsdata::BooleanData>(received));
      break;
    case SecsDataType::L:
      compareList(log, *secsdata::As<secsdata::ListData>(expected), *secsdata::As<secsdata::ListData>(received));
      break;
    // J pairs land here, equal ones included, so the line says that no comparison took place, not
    // that a difference was found.
    default:
      log.Error("UNSUPPORTED_TYPE", {LogField::String("type", "JData")});
      break;
  }
}

}  // namespace vorn::hsms
