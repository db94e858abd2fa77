#pragma once
// The detailed comparison of an expected and a received item tree after a standalone wait of a
// scenario: every difference is one error line, and the walk goes on after each.
//
//   kinds differ          "TYPE_MISMATCH"         expected_type, received_type (L, A, ..., "Unknown")
//   numbers               "NUMERIC_MISMATCH"      expected, received (their compact SML, exact text)
//   A texts               "ASCII_MISMATCH"        Expected, Received
//   B bytes               "BINARY_MISMATCH"       Expected_hex, Received_hex (upper-case, no blanks)
//   booleans              "BOOLEAN_MISMATCH"      Expected, Received
//   list lengths          "LIST_LENGTH_MISMATCH"  Expected_length, Received_length (children skipped)
//   J items               "UNSUPPORTED_TYPE"      type (never compared)
// Lists of equal length compare their children in order.

#include "helper/hsms/engine_log.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::hsms {

void compareSecsObjects(const EngineLogger& log, const secsdata::SecsItem& expected,
                        const secsdata::SecsItem& received);

}  // namespace vorn::hsms
