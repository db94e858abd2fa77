/*
 * One macro list drives the types: expanded here it declares an enumeration and a SecsCodeWidth
 * overload for each entry, and expanded in codes.cpp it fills the table behind CodeTypes. A new
 * code type therefore starts as one entry in the list, while its named constants are written by
 * hand below. The constants are compile-time values with no shared state. ACKC3, ACKC5 and ACKC6
 * have no named constants, so their values are written with a number, as in ACKC5{0}.
 */
#pragma once
// The typed acknowledge and status codes of the GEM data items. Each code type is an enumeration of its
// own width; its named values are constants called <type>_<name> (COMMACK_OK, HCACK_INVALID_COMMAND).
// A value of a code type encodes as a one-byte B item (ERRCODE: as U4), told apart from plain
// integers by its type.

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::defined {

// X(type, underlying integer) for every code type.
#define VORN_DEFINED_CODE_TYPES(X)                                                                  \
  X(RRACK, std::uint8_t) X(ACCESSMODE, std::uint8_t) X(ACKC3, std::uint8_t) X(ACKC5, std::uint8_t)  \
  X(ACKC6, std::uint8_t) X(ACKC7, std::uint8_t) X(ACKC10, std::uint8_t) X(ALED, std::uint8_t)       \
  X(ASSGNID, std::uint8_t) X(ATTRRELN, std::uint8_t) X(BLKDEF, std::int8_t) X(CAACK, std::uint8_t)  \
  X(CCEACK, std::uint8_t) X(CEPACK, std::uint8_t) X(CMDA, std::uint8_t) X(COACK, std::uint8_t)      \
  X(COMMACK, std::uint8_t) X(COMPARISONOPERATOR, std::uint8_t) X(CPACK, std::uint8_t)               \
  X(CSAACK, std::uint8_t) X(CTLJOBCMD, std::uint8_t) X(DATAACK, std::uint8_t)                       \
  X(DELRSPSTAT, std::uint8_t) X(DIRRSPSTAT, std::uint8_t) X(DRACK, std::uint8_t)                    \
  X(DRRACK, std::uint8_t) X(EAC, std::uint8_t) X(ERACK, std::uint8_t) X(GRANT, std::uint8_t)        \
  X(HCACK, std::uint8_t) X(LIMITACK, std::uint8_t) X(LRACK, std::uint8_t) X(LVACK, std::uint8_t)    \
  X(MAPER, std::uint8_t) X(MAPFT, std::uint8_t) X(MDACK, std::uint8_t) X(MIDAC, std::uint8_t)       \
  X(MIDRA, std::uint8_t) X(OFLACK, std::uint8_t) X(ONLACK, std::uint8_t) X(PPGNT, std::uint8_t)     \
  X(RAC, std::uint8_t) X(RSACK, std::uint8_t) X(RSPACK, std::uint8_t) X(SDACK, std::uint8_t)        \
  X(STRACK, std::uint8_t) X(TIAACK, std::uint8_t) X(TIACK, std::uint8_t) X(OBJACK, std::uint8_t)    \
  X(RMACK, std::uint8_t) X(ACKA, std::uint8_t) X(ERRCODE, std::uint32_t) X(SSACK, std::uint8_t)

// The enumerations have no enumerators, so each value of the underlying type is valid and the
// compiler has no list of names to check a switch against. Brace initialization accepts a fitting
// constant and rejects one out of range: COMMACK{255} compiles, COMMACK{256} does not. The
// SecsCodeWidth overload is found through its argument's type, so generic code can call it without
// naming this namespace; it gives 4 for ERRCODE and 1 for the other types.
#define VORN_DEFINED_DECLARE_CODE(Name, Underlying)                                       \
  enum class Name : Underlying {};                                                         \
  constexpr int SecsCodeWidth(Name) { return static_cast<int>(sizeof(Underlying)); }
// Only the declaring macro is undefined after this; the list itself stays defined because
// codes.cpp expands it again.
VORN_DEFINED_CODE_TYPES(VORN_DEFINED_DECLARE_CODE)
#undef VORN_DEFINED_DECLARE_CODE

// One code type: its name, width in bytes and whether it is signed.
struct CodeType {
  // Views the string literal made from the type's name in the list, so it needs no owner.
  std::string_view name;
  // In bytes, taken from sizeof of the underlying type, and so equal to what SecsCodeWidth returns
  // for the same type.
  int width;
  // True for BLKDEF alone, the one entry with a signed underlying type.
  bool isSigned;
};
// Every code type, in the order of VORN_DEFINED_CODE_TYPES.
std::span<const CodeType> CodeTypes();

// RRACK and RSACK share the numbers for success, invalid port and retryable busy, but differ at 2
// and 4: here 4 concerns the sender's permission, there the receiver's.
inline constexpr RRACK RRACK_OK{0};
inline constexpr RRACK RRACK_INVALID_PORT{1};
inline constexpr RRACK RRACK_MATERIAL_NOT_AT_PORT{2};
inline constexpr RRACK RRACK_RETRYABLE_BUSY{3};
inline constexpr RRACK RRACK_SENDER_LACKS_PERMISSION{4};

// Both values are modes, so zero means manual here and not success.
inline constexpr ACCESSMODE ACCESSMODE_MANUAL{0};
inline constexpr ACCESSMODE ACCESSMODE_AUTO{1};

inline constexpr ACKC7 ACKC7_ACCEPTED{0};
inline constexpr ACKC7 ACKC7_PERMISSION_NOT_GRANTED{1};
inline constexpr ACKC7 ACKC7_LENGTH_ERROR{2};
inline constexpr ACKC7 ACKC7_MATRIX_OVERFLOW{3};
inline constexpr ACKC7 ACKC7_PPID_NOT_FOUND{4};
inline constexpr ACKC7 ACKC7_UNSUPPORTED_MODE{5};
// Names a started operation and not a refusal, so a test for nonzero would wrongly count it as a
// failure.
inline constexpr ACKC7 ACKC7_INITIATED_FOR_ASYNC_COMPLETION{6};
inline constexpr ACKC7 ACKC7_STORAGE_LIMIT_ERROR{7};

inline constexpr ACKC10 ACKC10_ACCEPTED_FOR_DISPLAY{0};
inline constexpr ACKC10 ACKC10_MESSAGE_NOT_DISPLAYED{1};
inline constexpr ACKC10 ACKC10_TERMINAL_NOT_AVAILABLE{2};

inline constexpr ALED ALED_DISABLE_ALARM{0};
// Only the top bit of the byte is set: the item goes out as 0x21 0x01 0x80.
inline constexpr ALED ALED_ENABLE_ALARM{128};

inline constexpr ASSGNID ASSGNID_RMSASN{0};
inline constexpr ASSGNID ASSGNID_EQUASN{1};

// Values 0 to 5 name the same relations as COMPARISONOPERATOR, but 6 and 7 test membership here
// and substrings there, so a cast between the two types is wrong for those.
inline constexpr ATTRRELN ATTRRELN_EQUAL{0};
inline constexpr ATTRRELN ATTRRELN_NOT_EQUAL{1};
inline constexpr ATTRRELN ATTRRELN_VALUE_LESS_THAN{2};
inline constexpr ATTRRELN ATTRRELN_VALUE_LESS_THAN_EQUAL{3};
inline constexpr ATTRRELN ATTRRELN_VALUE_GREATER_THAN{4};
inline constexpr ATTRRELN ATTRRELN_VALUE_GREATER_THAN_EQUAL{5};
inline constexpr ATTRRELN ATTRRELN_VALUE_IS_MEMBER{6};
inline constexpr ATTRRELN ATTRRELN_VALUE_IS_NOT_MEMBER{7};

// The one negative code. Its single byte is the two's complement form, 0xFF, and a reader has to
// treat that byte as signed to get -1 back and not 255.
inline constexpr BLKDEF BLKDEF_TERMINATES_BLOCK{-1};
inline constexpr BLKDEF BLKDEF_WITHIN_BLOCK{0};
inline constexpr BLKDEF BLKDEF_STARTS_BLOCK{1};

inline constexpr CAACK CAACK_OK{0};
inline constexpr CAACK CAACK_INVALID_COMMAND{1};
inline constexpr CAACK CAACK_CANNOT_PERFORM_NOW{2};
inline constexpr CAACK CAACK_INVALID_DATA_OR_ARGUMENT{3};
// CAACK and HCACK agree in meaning from 0 to 4, including this started-but-unfinished case; from 5
// on they differ.
inline constexpr CAACK CAACK_INITIATED_FOR_ASYNC_COMPLETION{4};
inline constexpr CAACK CAACK_REJECTED_INVALID_STATE{5};
inline constexpr CAACK CAACK_COMMAND_PERFORMED_WITH_ERRORS{6};

inline constexpr CCEACK CCEACK_SUCCESS{0};
inline constexpr CCEACK CCEACK_ERROR{1};

inline constexpr CEPACK CEPACK_OK{0};
inline constexpr CEPACK CEPACK_CPNAME_VALUE_NOT_DEFINED{1};
inline constexpr CEPACK CEPACK_ILLEGAL_VALUE_FOR_CEPVAL{2};
inline constexpr CEPACK CEPACK_ILLEGAL_FORMAT_FOR_CEPVAL{3};
// CPACK has no counterpart to this value; its numbers end at 3.
inline constexpr CEPACK CEPACK_CPNAME_NOT_VALID_AS_USED{4};

inline constexpr CMDA CMDA_OK{0};
inline constexpr CMDA CMDA_COMMAND_DOES_NOT_EXIST{1};
inline constexpr CMDA CMDA_NOT_NOW{2};

inline constexpr COACK COACK_SUCCESS{0};
inline constexpr COACK COACK_ERROR{1};

inline constexpr COMMACK COMMACK_OK{0};
inline constexpr COMMACK COMMACK_DENIED{1};

inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_EQUALS{0};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_NOT_EQUAL_TO{1};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_LESS_THAN{2};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_LESS_THAN_OR_EQUAL_TO{3};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_GREATER_THAN{4};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_GREATER_THAN_OR_EQUAL_TO{5};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_CONTAINS_SUBSTRING{6};
inline constexpr COMPARISONOPERATOR COMPARISONOPERATOR_NOT_CONTAINS_SUBSTRING{7};

inline constexpr CPACK CPACK_OK{0};
inline constexpr CPACK CPACK_UNKNOWN_CPNAME{1};
// Value and format errors are separate codes with the same numbers as in CEPACK: 2 for the value,
// 3 for the format.
inline constexpr CPACK CPACK_ILLEGAL_VALUE_FOR_CPVAL{2};
inline constexpr CPACK CPACK_ILLEGAL_FORMAT_FOR_CPVAL{3};

inline constexpr CSAACK CSAACK_SUCCESS{0};
inline constexpr CSAACK CSAACK_BUSY{1};
inline constexpr CSAACK CSAACK_INVALID_SPID{2};
inline constexpr CSAACK CSAACK_INVALID_DATA{3};

// Commands are numbered from 1, so a zero-initialized CTLJOBCMD{} matches none of the names.
inline constexpr CTLJOBCMD CTLJOBCMD_START{1};
inline constexpr CTLJOBCMD CTLJOBCMD_PAUSE{2};
inline constexpr CTLJOBCMD CTLJOBCMD_RESUME{3};
inline constexpr CTLJOBCMD CTLJOBCMD_CANCEL{4};
inline constexpr CTLJOBCMD CTLJOBCMD_DESELECT{5};
inline constexpr CTLJOBCMD CTLJOBCMD_STOP{6};
inline constexpr CTLJOBCMD CTLJOBCMD_ABORT{7};
inline constexpr CTLJOBCMD CTLJOBCMD_HOQ{8};

// BINARY_DATAACK_OK holds the same zero as fixed bytes and does not follow this constant.
inline constexpr DATAACK DATAACK_OK{0};
inline constexpr DATAACK DATAACK_UNKNOWN_DATAID{1};
inline constexpr DATAACK DATAACK_AT_LEAST_ONE_PARAM_INVALID{2};

inline constexpr DELRSPSTAT DELRSPSTAT_OK{0};
inline constexpr DELRSPSTAT DELRSPSTAT_NOT_FOUND{1};
inline constexpr DELRSPSTAT DELRSPSTAT_LOCKED{2};
// The largest value of the byte, away from the consecutive codes before it; DIRRSPSTAT uses the
// same number for the same purpose.
inline constexpr DELRSPSTAT DELRSPSTAT_OTHER_ERROR{255};

inline constexpr DIRRSPSTAT DIRRSPSTAT_OK{0};
inline constexpr DIRRSPSTAT DIRRSPSTAT_BAD_FILTER{1};
inline constexpr DIRRSPSTAT DIRRSPSTAT_BAD_ATTRIBUTE{2};
inline constexpr DIRRSPSTAT DIRRSPSTAT_OTHER_ERROR{255};

inline constexpr DRACK DRACK_OK{0};
inline constexpr DRACK DRACK_OUT_OF_SPACE{1};
inline constexpr DRACK DRACK_INVALID_FORMAT{2};
// DRACK and LRACK agree from 0 to 2. From 3 on, this type speaks of reports and variables, LRACK
// of event links, events and reports.
inline constexpr DRACK DRACK_ONE_OR_MORE_RPTID_DEFINED{3};
inline constexpr DRACK DRACK_ONE_OR_MORE_INVALID_VID{4};

inline constexpr DRRACK DRRACK_OK{0};
// Equal to DRRACK_OK, so the two cannot be told apart once stored, and using both as case labels
// of one switch does not compile.
inline constexpr DRRACK DRRACK_DONE{0};
inline constexpr DRRACK DRRACK_ERROR{1};

inline constexpr EAC EAC_OK{0};
inline constexpr EAC EAC_ONE_OR_MORE_CONSTANTS_NOT_EXIST{1};
// Busy has no common number across the types: it is 2 here, 1 in GRANT and CSAACK, 4 in PPGNT and
// 5 in SSACK.
inline constexpr EAC EAC_BUSY{2};
inline constexpr EAC EAC_ONE_OR_MORE_VALUES_OUT_OF_RANGE{3};

inline constexpr ERACK ERACK_OK{0};
inline constexpr ERACK ERACK_DENIED{1};

inline constexpr GRANT GRANT_OK{0};
inline constexpr GRANT GRANT_BUSY{1};
inline constexpr GRANT GRANT_INSUFFICIENT_SPACE{2};
inline constexpr GRANT GRANT_DUPLICATE_DATAID{3};

inline constexpr HCACK HCACK_OK_COMPLETED{0};
inline constexpr HCACK HCACK_INVALID_COMMAND{1};
inline constexpr HCACK HCACK_CANNOT_DO_NOW{2};
inline constexpr HCACK HCACK_PARAMETER_ERROR{3};
inline constexpr HCACK HCACK_INITIATED_FOR_ASYNC_COMPLETION{4};
// Nonzero although the condition asked for already holds, so callers should compare with the named
// value and not just with zero.
inline constexpr HCACK HCACK_REJECTED_ALREADY_IN_DESIRED_CONDITION{5};
inline constexpr HCACK HCACK_INVALID_OBJECT{6};

inline constexpr LIMITACK LIMITACK_OK{0};
inline constexpr LIMITACK LIMITACK_LIMITID_NOT_EXIST{1};
// By their names, with LIMITMIN 0 and LIMITMAX 100, an UPPERDB of 120 is this case, a LOWERDB of
// -5 is 3, and an UPPERDB of 40 below a LOWERDB of 60 is 4.
inline constexpr LIMITACK LIMITACK_UPPERDB_GREATER_LIMITMAX{2};
inline constexpr LIMITACK LIMITACK_LOWERDB_LESS_LIMITMIN{3};
inline constexpr LIMITACK LIMITACK_UPPERDB_LESS_LOWERDB{4};
inline constexpr LIMITACK LIMITACK_ILLEGAL_FORMAT{5};
inline constexpr LIMITACK LIMITACK_NON_NUMERIC_ASCII{6};
inline constexpr LIMITACK LIMITACK_DUPLICATE_LIMIT_DEFINITION{7};

inline constexpr LRACK LRACK_OK{0};
inline constexpr LRACK LRACK_OUT_OF_SPACE{1};
inline constexpr LRACK LRACK_INVALID_FORMAT{2};
inline constexpr LRACK LRACK_ONE_OR_MORE_CEID_LINKS_DEFINED{3};
inline constexpr LRACK LRACK_ONE_OR_MORE_CEID_INVALID{4};
inline constexpr LRACK LRACK_ONE_OR_MORE_RPTID_INVALID{5};

inline constexpr LVACK LVACK_OK{0};
inline constexpr LVACK LVACK_NO_SUCH_VID{1};
inline constexpr LVACK LVACK_LIMITS_NOT_SUPPORT{2};
inline constexpr LVACK LVACK_VARIABLE_REPEATED{3};
inline constexpr LVACK LVACK_LIMIT_VALUE_ERROR{4};

// There is no success value in this type: zero is already an error, so a zero-initialized MAPER{}
// reports an ID that was not found.
inline constexpr MAPER MAPER_ID_NOT_FOUND{0};
inline constexpr MAPER MAPER_INVALID_DATA{1};
inline constexpr MAPER MAPER_FORMAT_ERROR{2};

// A choice of format and not a result; MAPFT{} selects the row format.
inline constexpr MAPFT MAPFT_ROW_FORMAT{0};
inline constexpr MAPFT MAPFT_ARRAY_FORMAT{1};
inline constexpr MAPFT MAPFT_COORDINATE_FORMAT{2};

inline constexpr MDACK MDACK_OK{0};
inline constexpr MDACK MDACK_FORMAT_ERROR{1};
inline constexpr MDACK MDACK_NO_ID_MATCH{2};
inline constexpr MDACK MDACK_ABORT_DISCARD{3};

inline constexpr MIDAC MIDAC_OK{0};
inline constexpr MIDAC MIDAC_INVALID_PORT{1};
inline constexpr MIDAC MIDAC_MATERIAL_NOT_PRESENT{2};

// Zero says that the ID follows, while 1 and 2 name two different reasons for its absence.
inline constexpr MIDRA MIDRA_MID_FOLLOWS{0};
inline constexpr MIDRA MIDRA_NO_MID{1};
inline constexpr MIDRA MIDRA_MID_TO_BE_SENT{2};

// The only named value; a refusal has to be written with its number, as in OFLACK{1}.
inline constexpr OFLACK OFLACK_OK{0};

inline constexpr ONLACK ONLACK_OK{0};
inline constexpr ONLACK ONLACK_REFUSED{1};
// Kept apart from ONLACK_REFUSED, so a host can tell a refusal from a request that had nothing to
// change.
inline constexpr ONLACK ONLACK_ALREADY_ONLINE{2};

inline constexpr PPGNT PPGNT_OK{0};
inline constexpr PPGNT PPGNT_ALREADY_HAVE{1};
inline constexpr PPGNT PPGNT_NO_SPACE{2};
inline constexpr PPGNT PPGNT_INVALID_PPID{3};
inline constexpr PPGNT PPGNT_BUSY{4};
inline constexpr PPGNT PPGNT_WILL_NOT_ACCEPT{5};
inline constexpr PPGNT PPGNT_OTHER_ERROR{6};

inline constexpr RAC RAC_OK{0};
inline constexpr RAC RAC_DENIED{1};

inline constexpr RSACK RSACK_OK{0};
inline constexpr RSACK RSACK_INVALID_PORT{1};
inline constexpr RSACK RSACK_PORT_OCCUPIED{2};
inline constexpr RSACK RSACK_RETRYABLE_BUSY{3};
inline constexpr RSACK RSACK_RECEIVER_LACKS_PERMISSION{4};

inline constexpr RSPACK RSPACK_OK{0};
inline constexpr RSPACK RSPACK_REJECTED{1};

// As with OFLACK, zero is the only value that has a name.
inline constexpr SDACK SDACK_OK{0};

inline constexpr STRACK STRACK_OK{0};
inline constexpr STRACK STRACK_NOT_ALLOWED_FOR_STREAM{1};
inline constexpr STRACK STRACK_UNKNOWN_STREAM{2};
inline constexpr STRACK STRACK_UNKNOWN_FUNCTION{3};
inline constexpr STRACK STRACK_SECONDARY_FUNCTION{4};

inline constexpr TIAACK TIAACK_OK{0};
inline constexpr TIAACK TIAACK_TOO_MANY_SVIDS{1};
inline constexpr TIAACK TIAACK_NO_MORE_TRACES_ALLOWED{2};
inline constexpr TIAACK TIAACK_INVALID_PERIOD{3};
inline constexpr TIAACK TIAACK_UNKNOWN_SVID{4};
inline constexpr TIAACK TIAACK_BAD_REPGSZ{5};

// TIACK and TIAACK differ by one letter, but as separate scoped enumerations neither converts to
// the other, so a mix-up fails to compile.
inline constexpr TIACK TIACK_OK{0};
inline constexpr TIACK TIACK_NOT_DONE{1};

inline constexpr OBJACK OBJACK_OK{0};
inline constexpr OBJACK OBJACK_ERROR{1};

inline constexpr RMACK RMACK_OK{0};
inline constexpr RMACK RMACK_ERROR{1};

// S16_ACKA_OK is the ready-made body with this value.
inline constexpr ACKA ACKA_OK{0};
inline constexpr ACKA ACKA_ERROR{1};

// The only four-byte code: a value goes out as a U4 item, so 7 is encoded as 0xB1 0x04 0x00 0x00
// 0x00 0x07, and a receiver expecting a one-byte B item would not accept it.
inline constexpr ERRCODE ERRCODE_OK{0};
inline constexpr ERRCODE ERRCODE_UNKNOWN_OBJECT{1};
inline constexpr ERRCODE ERRCODE_UNKNOWN_CLASS{2};
inline constexpr ERRCODE ERRCODE_UNKNOWN_OBJECT_INSTANCE{3};
inline constexpr ERRCODE ERRCODE_UNKNOWN_ATTRIBUTE_TYPE{4};
inline constexpr ERRCODE ERRCODE_READ_ONLY_ATTRIBUTE{5};
// The numbering skips 6, so the names cannot be used as consecutive indexes into a table.
inline constexpr ERRCODE ERRCODE_INVALID_ATTRIBUTE_VALUE{7};
inline constexpr ERRCODE ERRCODE_SYNTAX_ERROR{8};
inline constexpr ERRCODE ERRCODE_VERIFICATION_ERROR{9};
inline constexpr ERRCODE ERRCODE_VALIDATION_ERROR{10};
inline constexpr ERRCODE ERRCODE_OBJECT_ID_IN_USE{11};
inline constexpr ERRCODE ERRCODE_IMPROPER_PARAMETERS{12};
inline constexpr ERRCODE ERRCODE_MISSING_PARAMETERS{13};
inline constexpr ERRCODE ERRCODE_UNSUPPORTED_OPTION_REQUESTED{14};
inline constexpr ERRCODE ERRCODE_BUSY{15};
inline constexpr ERRCODE ERRCODE_UNAVAILABLE{16};

inline constexpr SSACK SSACK_OK{0};
inline constexpr SSACK SSACK_INVALID_COMMAND{1};
inline constexpr SSACK SSACK_CANNOT_PERFORM_NOW{2};
inline constexpr SSACK SSACK_INVALID_DATA{3};
// Values 0 to 3 match CAACK and HCACK in meaning, but 4 is a refusal here, whereas in those types
// it reports an operation that was started.
inline constexpr SSACK SSACK_PERMISSION_DENIED{4};
inline constexpr SSACK SSACK_BUSY{5};
inline constexpr SSACK SSACK_NOT_AVAILABLE{6};
inline constexpr SSACK SSACK_HARDWARE_FAILURE{7};
inline constexpr SSACK SSACK_SOFTWARE_FAILURE{8};
inline constexpr SSACK SSACK_TIMEOUT{9};
inline constexpr SSACK SSACK_INVALID_STATE{10};
inline constexpr SSACK SSACK_RESOURCE_LIMIT{11};
inline constexpr SSACK SSACK_COMMUNICATION_ERROR{12};
inline constexpr SSACK SSACK_CONFIGURATION_ERROR{13};

}  // namespace vorn::defined
