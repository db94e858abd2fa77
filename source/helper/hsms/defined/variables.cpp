/*
 * Defines the standard status variables and data values as constants and builds the lists that
 * hold them. SVModel and the result of StandardDataValues contain copies, so storing a current
 * value in a list leaves the constants without one. SVConfig::Set is the path by which a status
 * variable gets its value: it searches by key, stores the value and logs the outcome.
 */
#include "helper/hsms/defined/variables.hpp"

namespace vorn::defined {

namespace {

// Fills the record in member order, so a change to the order of the fields in Value must be
// followed here. The final empty braces leave the current value absent.
defined::Value Standard(std::uint16_t id, std::string key, FormatCode format, ValueCategory category,
                        std::string description) {
  return defined::Value{id, std::move(key), format, category, std::move(description), {}};
}

}  // namespace

// These records hold strings and are built during program start. Code in another source file that
// runs before main cannot count on them being ready. The IDs are what link lines store, so
// renumbering a variable changes the meaning of report files already written.
const defined::Value SV_CLOCK = Standard(1, "Clock", SECS2_ASCII, SV, "Equipment's internal clock");
const defined::Value SV_ALARMSET = Standard(2, "AlarmSet", SECS2_LIST, SV, "List of alarms in UNSAFE state");
const defined::Value SV_CONTROLSTATE = Standard(3, "ControlState", SECS2_U1, SV, "Current control state");
const defined::Value SV_EVENTSEnabled =
    Standard(4, "EventsEnabled", SECS2_LIST, SV, "List of events enabled for reporting");
const defined::Value SV_PROCESSSTATE = Standard(5, "ProcessState", SECS2_U1, SV, "Current processing state");
const defined::Value SV_PREVIOUSPROCESSSTATE =
    Standard(6, "PreviousProcessState", SECS2_U1, SV, "Previous processing state");
const defined::Value SV_ALARMENABLED =
    Standard(7, "AlarmEnabled", SECS2_U1, SV, "List of alarms enabled for reporting");
const defined::Value SV_SPOOLCOUNTACTUAL =
    Standard(8, "SpoolCountActual", SECS2_U2, SV, "Actual number of spools in the system");
const defined::Value SV_SPOOLCOUNTOTAL =
    Standard(9, "SpoolCountTotal", SECS2_U2, SV, "Total number of spools in the system");
const defined::Value SV_SPOOLFULLTIME =
    Standard(10, "SpoolFullTime", SECS2_ASCII, SV, "Time when the last spool was full");
const defined::Value SV_MDLN = Standard(11, "MDLN", SECS2_ASCII, SV, "Machine Design Level Number");
const defined::Value SV_SOFTREV = Standard(12, "SOFTREV", SECS2_ASCII, SV, "Software Revision");
const defined::Value SV_SPOOLSTARTTIME =
    Standard(13, "SpoolStartTime", SECS2_U2, SV, "Time when the first spool was started");
const defined::Value SV_SPOOLSTATUS = Standard(14, "SpoolStatus", SECS2_U2, SV, "Status of the current spool");
const defined::Value SV_SPOOLFULL =
    Standard(15, "SpoolFull", SECS2_U1, SV, "Indicates if the current spool is full");
// Its ID places it after the spool variables, though default report 2 lists it right behind
// ControlState; a report's order is independent of the IDs.
const defined::Value SV_PREVIOUSCONTROLSTATE =
    Standard(16, "PreviousControlState", SECS2_U1, SV, "Previous control state");
const defined::Value SV_COMMSTATE = Standard(17, "CommState", SECS2_U1, SV, "Communicating State");
const defined::Value SV_PREVIOUSCOMMSTATE =
    Standard(18, "PreviousCommState", SECS2_U1, SV, "Previous communicating state");

// Numbering starts again at 1 for data values: ALCD and Clock both have ID 1, so an ID identifies
// a variable only together with its category.
const defined::Value DVVAL_ALCD = Standard(1, "ALCD", SECS2_BINARY, DVVAL, "Alarm Code");
const defined::Value DVVAL_ALARMID = Standard(2, "ALARMID", SECS2_U2, DVVAL, "Current alarm identification");
const defined::Value DVVAL_CHANGEDECID = Standard(3, "CHANGEDECID", SECS2_LIST, DVVAL, "Collection Event ID");
const defined::Value DVVAL_EVENTLIMIT = Standard(4, "EVENTLIMIT", SECS2_U2, DVVAL, "Event Limit");
const defined::Value DVVAL_LIMITVARIABLE = Standard(5, "LIMITVARIABLE", SECS2_U2, DVVAL, "Limit Variable");
const defined::Value DVVAL_OPERATORCOMMAND = Standard(6, "OPERATORCOMMAND", SECS2_U1, DVVAL, "Operator Command");
const defined::Value DVVAL_PPCHANGENAME =
    Standard(7, "PPCHANGENAME", SECS2_ASCII, DVVAL, "Process Program Change Name");
const defined::Value DVVAL_PPCHANGESTATUS =
    Standard(8, "PPCHANGESTATUS", SECS2_U1, DVVAL, "Process Program Change Status");
const defined::Value DVVAL_PPERROR = Standard(9, "PPERROR", SECS2_ASCII, DVVAL, "Process Program Error");
const defined::Value DVVAL_TRANSITIONTYPE = Standard(10, "TRANSITIONTYPE", SECS2_BINARY, DVVAL, "Transition Type");
const defined::Value DVVAL_PORTID = Standard(11, "PORTID", SECS2_U1, DVVAL, "Port ID");

// Builds a new vector on each call, so a caller may change its items without affecting another
// caller. The item at index i has ID i + 1; for example, PORTID is at index 10 with ID 11.
std::vector<defined::Value> StandardDataValues() {
  return {DVVAL_ALCD,           DVVAL_ALARMID,      DVVAL_CHANGEDECID,    DVVAL_EVENTLIMIT,
          DVVAL_LIMITVARIABLE,  DVVAL_OPERATORCOMMAND, DVVAL_PPCHANGENAME, DVVAL_PPCHANGESTATUS,
          DVVAL_PPERROR,        DVVAL_TRANSITIONTYPE, DVVAL_PORTID};
}

// Defined after the records above: within one file they are initialised in order.
SVConfig SVModel({SV_CLOCK, SV_ALARMSET, SV_CONTROLSTATE, SV_EVENTSEnabled, SV_PROCESSSTATE,
                  SV_PREVIOUSPROCESSSTATE, SV_ALARMENABLED, SV_SPOOLCOUNTACTUAL, SV_SPOOLCOUNTOTAL,
                  SV_SPOOLFULLTIME, SV_MDLN, SV_SOFTREV, SV_SPOOLSTARTTIME, SV_SPOOLSTATUS, SV_SPOOLFULL,
                  SV_PREVIOUSCONTROLSTATE, SV_COMMSTATE, SV_PREVIOUSCOMMSTATE});

bool SVConfig::Set(FieldLogger& logger, std::string_view key, secsdata::PlainValue value) {
  // Iterates by reference because the assignment must reach the stored item, not a copy. With
  // duplicate keys the first item takes the value and the rest stay as they were.
  for (defined::Value& item : Items) {
    if (item.Key == key) {
      // The item's DataType is not consulted, so the caller must supply a value of the fitting
      // kind.
      item.Value = std::move(value);
      // Logs the stored item, since `value` has just been moved from and no longer reliably holds
      // the content.
      logger.Info("SV", key, item.Value);
      return true;
    }
  }
  // No item matched, so `value` was not moved and can still be logged; the list is unchanged.
  logger.Error("SV", key, value);
  return false;
}

}  // namespace vorn::defined
