#pragma once
// Variable definitions (status variables, data values, equipment constants, alarms), reports and
// collection events, the lists that hold them, and the standard status variables and data values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/hsms/defined/format_code.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::defined {

// One variable definition. `Value` is the current value, absent (None) in every standard definition.
struct Value {
  std::uint16_t ID = 0;
  std::string Key;
  FormatCode DataType = SECS2_UNKNOWN;
  ValueCategory Categories = SV;
  std::string Description;
  secsdata::PlainValue Value;
};

struct Report {
  std::uint16_t ID = 0;
  std::string Name;
  std::vector<defined::Value> Items;  // the report's variables in order
};

struct CEID {
  std::uint16_t ID = 0;
  std::string Name;
  std::vector<Report> Item;  // the linked reports in order
};

// The interface of the four value lists: their own items, not a copy.
class HasItems {
 public:
  virtual ~HasItems() = default;
  virtual std::vector<defined::Value>& GetItems() = 0;
};

// What Set needs of the engine's structured logger: an entry at info or error level with a message
// and the two fields "key" (a text) and "value" (the value in the logger's generic form).
class FieldLogger {
 public:
  virtual ~FieldLogger() = default;
  virtual void Info(std::string_view message, std::string_view keyField, const secsdata::PlainValue& valueField) = 0;
  virtual void Error(std::string_view message, std::string_view keyField, const secsdata::PlainValue& valueField) = 0;
};

class SVConfig : public HasItems {
 public:
  SVConfig() = default;
  explicit SVConfig(std::vector<defined::Value> items) : Items(std::move(items)) {}
  std::vector<defined::Value>& GetItems() override { return Items; }

  // Stores `value` in the first item whose Key equals `key` (letter case counts) and logs "SV" at info
  // level; true when found. Otherwise logs "SV" at error level and gives false.
  bool Set(FieldLogger& logger, std::string_view key, secsdata::PlainValue value);

  std::vector<defined::Value> Items;
};

#define VORN_DEFINED_VALUE_LIST(Name)                                                 \
  class Name : public HasItems {                                                      \
   public:                                                                            \
    Name() = default;                                                                 \
    explicit Name(std::vector<defined::Value> items) : Items(std::move(items)) {}     \
    std::vector<defined::Value>& GetItems() override { return Items; }                \
    std::vector<defined::Value> Items;                                                \
  };
VORN_DEFINED_VALUE_LIST(ALConfig)
VORN_DEFINED_VALUE_LIST(DVVALConfig)
VORN_DEFINED_VALUE_LIST(ECVConfig)
#undef VORN_DEFINED_VALUE_LIST

struct CEIDConfig {
  std::vector<CEID> Items;
};

struct RIDConfig {
  std::vector<Report> Items;
};

// The standard status variables (category SV, no value).
extern const defined::Value SV_CLOCK;
extern const defined::Value SV_ALARMSET;
extern const defined::Value SV_CONTROLSTATE;
extern const defined::Value SV_EVENTSEnabled;
extern const defined::Value SV_PROCESSSTATE;
extern const defined::Value SV_PREVIOUSPROCESSSTATE;
extern const defined::Value SV_ALARMENABLED;
extern const defined::Value SV_SPOOLCOUNTACTUAL;
extern const defined::Value SV_SPOOLCOUNTOTAL;
extern const defined::Value SV_SPOOLFULLTIME;
extern const defined::Value SV_MDLN;
extern const defined::Value SV_SOFTREV;
extern const defined::Value SV_SPOOLSTARTTIME;
extern const defined::Value SV_SPOOLSTATUS;
extern const defined::Value SV_SPOOLFULL;
extern const defined::Value SV_PREVIOUSCONTROLSTATE;
extern const defined::Value SV_COMMSTATE;
extern const defined::Value SV_PREVIOUSCOMMSTATE;

// The standard data values (category DVVAL, no value).
extern const defined::Value DVVAL_ALCD;
extern const defined::Value DVVAL_ALARMID;
extern const defined::Value DVVAL_CHANGEDECID;
extern const defined::Value DVVAL_EVENTLIMIT;
extern const defined::Value DVVAL_LIMITVARIABLE;
extern const defined::Value DVVAL_OPERATORCOMMAND;
extern const defined::Value DVVAL_PPCHANGENAME;
extern const defined::Value DVVAL_PPCHANGESTATUS;
extern const defined::Value DVVAL_PPERROR;
extern const defined::Value DVVAL_TRANSITIONTYPE;
extern const defined::Value DVVAL_PORTID;

// The eleven standard data values in their order.
std::vector<defined::Value> StandardDataValues();

// The process's status-variable list: the eighteen standard status variables in order. Changed only
// through Set, without a lock (its one writer is the host side's receive task).
extern SVConfig SVModel;

}  // namespace vorn::defined
