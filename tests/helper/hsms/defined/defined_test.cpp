/*
 * Pins the constants and tables of the SECS-II and HSMS definitions to literal values, so that an
 * accidental edit to a number, a key, a title or the order of a list fails here. Most checks
 * compare a table with an expected copy written out in the test. The status variable model is
 * different, since it is shared and can be changed: one test reads a copy of it, and the other
 * sets a value and puts the saved model back. Small set helpers describe which functions of a
 * stream have titles.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "helper/hsms/defined/codes.hpp"
#include "helper/hsms/defined/errors.hpp"
#include "helper/hsms/defined/format_code.hpp"
#include "helper/hsms/defined/message_types.hpp"
#include "helper/hsms/defined/variables.hpp"

namespace vorn::defined {
namespace {

// Each named format is the complete SECS-II item header byte for an item with one length byte: the
// format code shifted left by two, plus 1. ASCII has format code 16, so 16 * 4 + 1 = 65, or 0x41;
// U4 has 44, which gives 177, or 0xB1.
TEST(FormatCode, ValuesAndNames) {
  struct Row {
    FormatCode code;
    int value;
    const char* name;
  };
  const std::vector<Row> rows = {
      {SECS2_LIST, 0x01, "L"},  {SECS2_BINARY, 0x21, "B"}, {SECS2_BOOLEAN, 0x25, "BOOLEAN"},
      {SECS2_ASCII, 0x41, "A"}, {SECS2_JIS8, 0x45, "J"},   {SECS2_I8, 0x61, "I8"},
      {SECS2_I1, 0x65, "I1"},   {SECS2_I2, 0x69, "I2"},    {SECS2_I4, 0x71, "I4"},
      {SECS2_F8, 0x81, "F8"},   {SECS2_F4, 0x91, "F4"},    {SECS2_U8, 0xA1, "U8"},
      {SECS2_U1, 0xA5, "U1"},   {SECS2_U2, 0xA9, "U2"},    {SECS2_U4, 0xB1, "U4"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<int>(r.code), r.value) << r.name;
    EXPECT_EQ(FormatName(r.code), r.name);
  }
  EXPECT_EQ(static_cast<int>(SECS2_UNKNOWN), 0xF0);
  // An unknown format has an empty name rather than a placeholder word, so text built from
  // FormatName shows nothing for it.
  EXPECT_EQ(FormatName(SECS2_UNKNOWN), "");
  EXPECT_EQ(static_cast<int>(SV), 1);
  EXPECT_EQ(static_cast<int>(DVVAL), 2);
  EXPECT_EQ(static_cast<int>(ECV), 3);
}

TEST(StandardValues, StatusVariablesInOrder) {
  struct Row {
    int id;
    const char* key;
    FormatCode format;
    const char* description;
  };
  // The position in the list matters as well as the content: the row at index i has ID i + 1, and
  // the SVConfig test below picks its item by index on that basis.
  const std::vector<Row> rows = {
      {1, "Clock", SECS2_ASCII, "Equipment's internal clock"},
      {2, "AlarmSet", SECS2_LIST, "List of alarms in UNSAFE state"},
      {3, "ControlState", SECS2_U1, "Current control state"},
      {4, "EventsEnabled", SECS2_LIST, "List of events enabled for reporting"},
      {5, "ProcessState", SECS2_U1, "Current processing state"},
      {6, "PreviousProcessState", SECS2_U1, "Previous processing state"},
      {7, "AlarmEnabled", SECS2_U1, "List of alarms enabled for reporting"},
      {8, "SpoolCountActual", SECS2_U2, "Actual number of spools in the system"},
      {9, "SpoolCountTotal", SECS2_U2, "Total number of spools in the system"},
      {10, "SpoolFullTime", SECS2_ASCII, "Time when the last spool was full"},
      {11, "MDLN", SECS2_ASCII, "Machine Design Level Number"},
      {12, "SOFTREV", SECS2_ASCII, "Software Revision"},
      {13, "SpoolStartTime", SECS2_U2, "Time when the first spool was started"},
      {14, "SpoolStatus", SECS2_U2, "Status of the current spool"},
      {15, "SpoolFull", SECS2_U1, "Indicates if the current spool is full"},
      {16, "PreviousControlState", SECS2_U1, "Previous control state"},
      {17, "CommState", SECS2_U1, "Communicating State"},
      {18, "PreviousCommState", SECS2_U1, "Previous communicating state"},
  };
  SVConfig model(SVModel.Items);  // a copy: other tests may have set values in the shared model
  // The sizes must agree before the loop starts, because it uses one index for both lists; a
  // shorter model would be read past its end.
  ASSERT_EQ(model.GetItems().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value& v = model.GetItems()[i];
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(v.ID, rows[i].id);
    EXPECT_EQ(v.Key, rows[i].key);
    EXPECT_EQ(v.DataType, rows[i].format);
    EXPECT_EQ(v.Categories, SV);
    EXPECT_EQ(v.Description, rows[i].description);
  }
  // The named constants are checked apart from the list, as they are separate names through which
  // code can reach the same definitions. A variable has no value until one is set, which IsNone
  // shows for SV_MDLN.
  EXPECT_EQ(SV_CLOCK.Key, "Clock");
  EXPECT_EQ(SV_EVENTSEnabled.ID, 4);
  EXPECT_EQ(SV_PREVIOUSCOMMSTATE.ID, 18);
  EXPECT_TRUE(SV_MDLN.Value.IsNone());
}

TEST(StandardValues, DataValuesInOrder) {
  const std::vector<std::string> keys = {"ALCD",           "ALARMID",      "CHANGEDECID", "EVENTLIMIT",
                                         "LIMITVARIABLE",  "OPERATORCOMMAND", "PPCHANGENAME", "PPCHANGESTATUS",
                                         "PPERROR",        "TRANSITIONTYPE", "PORTID"};
  const auto values = StandardDataValues();
  ASSERT_EQ(values.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Data values are numbered from 1 in their own sequence, so an ID such as 1 means Clock among
    // the status variables but ALCD here. The category is what tells the two apart.
    EXPECT_EQ(values[i].ID, i + 1);
    EXPECT_EQ(values[i].Key, keys[i]);
    EXPECT_EQ(values[i].Categories, DVVAL);
    EXPECT_TRUE(values[i].Value.IsNone());
  }
  EXPECT_EQ(DVVAL_ALCD.DataType, SECS2_BINARY);
  EXPECT_EQ(DVVAL_ALCD.Description, "Alarm Code");
  EXPECT_EQ(DVVAL_TRANSITIONTYPE.DataType, SECS2_BINARY);
  EXPECT_EQ(DVVAL_CHANGEDECID.Description, "Collection Event ID");
  EXPECT_EQ(DVVAL_PORTID.DataType, SECS2_U1);
}

// Keeps the log calls in the order they were made, so that a test can check them afterwards. It
// takes no lock and is meant for use from one thread.
class RecordingLogger : public FieldLogger {
 public:
  struct Entry {
    std::string level, message, key;
    secsdata::PlainValue value;
  };
  void Info(std::string_view m, std::string_view k, const secsdata::PlainValue& v) override {
    // The message and key arrive as views, which may refer to text that ends with the call, so
    // they are copied into strings before being stored.
    entries.push_back({"info", std::string(m), std::string(k), v});
  }
  void Error(std::string_view m, std::string_view k, const secsdata::PlainValue& v) override {
    entries.push_back({"error", std::string(m), std::string(k), v});
  }
  std::vector<Entry> entries;
};

TEST(SVConfig, SetStoresTheValueOfTheExactKey) {
  // SVModel is shared by the tests of this program, so its whole content is saved before the
  // change and assigned back at the end.
  const SVConfig saved = SVModel;
  RecordingLogger log;
  EXPECT_TRUE(SVModel.Set(log, "MDLN", secsdata::PlainValue("EQ-1")));
  // Keys are matched with regard to case. A miss returns false and is logged as an error with the
  // key and value that were refused, while a hit is logged as info.
  EXPECT_FALSE(SVModel.Set(log, "mdln", secsdata::PlainValue("other")));
  // Index 10 holds ID 11, MDLN. The reference points into the model's own list, so it shows the
  // value that Set stored and must be used before the model is restored.
  const Value& mdln = SVModel.GetItems()[10];
  EXPECT_EQ(mdln.ID, 11);
  EXPECT_EQ(*mdln.Value.As<std::string>(), "EQ-1");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].level, "info");
  EXPECT_EQ(log.entries[0].message, "SV");
  EXPECT_EQ(log.entries[0].key, "MDLN");
  EXPECT_EQ(*log.entries[0].value.As<std::string>(), "EQ-1");
  EXPECT_EQ(log.entries[1].level, "error");
  EXPECT_EQ(log.entries[1].key, "mdln");
  EXPECT_EQ(*log.entries[1].value.As<std::string>(), "other");
  // GetItems gives the list's own items.
  EXPECT_EQ(&SVModel.GetItems(), &SVModel.Items);
  SVModel = saved;
}

TEST(Codes, NamedValues) {
  EXPECT_EQ(static_cast<int>(COMMACK_DENIED), 1);
  // This code is negative, so its underlying type has to stay signed; with an unsigned 8-bit type
  // the cast would give 255.
  EXPECT_EQ(static_cast<int>(BLKDEF_TERMINATES_BLOCK), -1);
  EXPECT_EQ(static_cast<int>(ALED_ENABLE_ALARM), 128);
  // Two names share one value here, so they cannot be told apart once stored and cannot both be
  // labels of the same switch.
  EXPECT_EQ(DRRACK_OK, DRRACK_DONE);
  EXPECT_EQ(static_cast<int>(CTLJOBCMD_HOQ), 8);
  EXPECT_EQ(static_cast<int>(DIRRSPSTAT_OTHER_ERROR), 255);
  EXPECT_EQ(static_cast<unsigned>(ERRCODE_UNAVAILABLE), 16u);
  EXPECT_EQ(static_cast<unsigned>(ERRCODE_INVALID_ATTRIBUTE_VALUE), 7u);
  EXPECT_EQ(static_cast<int>(SSACK_CONFIGURATION_ERROR), 13);
  EXPECT_EQ(static_cast<int>(ACKA_OK), 0);
  // Collecting the names in a set drops repeats, so the count of 53 also proves that at least that
  // many distinct type names exist: a duplicated name would not make up for one that was lost.
  std::set<std::string_view> names;
  for (const auto& t : CodeTypes()) names.insert(t.name);
  EXPECT_EQ(names.size(), 53u);
  EXPECT_TRUE(names.contains("COMPARISONOPERATOR"));
}

TEST(Errors, FixedValuesAreComparedByIdentity) {
  const base::Error e(ErrInvalidTransition);
  EXPECT_EQ(e.Text(), "invalid state transition");
  // Wrapping adds context but keeps the identity of the fixed error, so Is still finds it. An
  // error made from the same words does not match, which means callers must pass on the fixed
  // value and not rebuild it from its text.
  EXPECT_TRUE(e.Wrap("state").Is(ErrInvalidTransition));
  EXPECT_FALSE(base::Error("invalid state transition").Is(ErrInvalidTransition));
  EXPECT_EQ(base::Error(ErrInvalidHeaderLength).Text(), "invalid header length, should be 10 bytes");
  EXPECT_EQ(base::Error(ErrInvalidPType).Text(), "invalid PType, should be 0 for SECS-II message");
  EXPECT_EQ(base::Error(ErrInvalidControlMsgSType).Text(),
            "invalid SType for control message, should be in range of [1, 9]");
  EXPECT_EQ(base::Error(ErrInvalidSystemBytes).Text(), "invalid system bytes, length is not 4");
}

TEST(MessageTypes, HsmsNames) {
  const std::map<int, std::string_view> want = {
      {-1, "undefined"},   {0, "data.msg"},     {1, "select.req"},   {2, "select.rsp"},
      {3, "deselect.req"}, {4, "deselect.rsp"}, {5, "linktest.req"}, {6, "linktest.rsp"},
      {7, "reject.req"},   {9, "separate.req"},
  };
  // Comparing whole maps catches extra entries as well as missing or changed ones. The key -1
  // stands for an undefined type, and 8 is left out between reject.req and separate.req.
  EXPECT_EQ(HsmsMsgTypeMap, want);
  EXPECT_FALSE(HsmsMsgTypeMap.contains(8));
  EXPECT_EQ(UndefiniedMsgType, -1);
  EXPECT_EQ(SeparateReqType, 9);
}

// The functions that have a title, by stream.
std::set<int> Range(int from, int to, int step = 1) {
  // Both ends are included, and a step of 2 keeps to odd functions: Range(5, 15, 2) gives 5, 7, 9,
  // 11, 13 and 15. The step must be positive for the loop to end, and a start above the end gives
  // an empty set.
  std::set<int> s;
  for (int f = from; f <= to; f += step) s.insert(f);
  return s;
}
// Forms the union of two sets, so overlapping ranges would count a function once. The left set is
// taken by value and returned, leaving the caller's set unchanged.
std::set<int> operator+(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(MessageTypes, TitleKeysByStream) {
  // Stream 4 shows how the gaps are written: 1 to 3, the odd numbers 5 to 15, 17 to 27 and the odd
  // numbers 29 to 41 make 3 + 6 + 11 + 7 = 27 functions. Stream 11 has no entry.
  const std::map<int, std::set<int>> want = {
      {1, Range(1, 24)},
      {2, Range(1, 64)},
      {3, Range(1, 36)},
      {4, Range(1, 3) + Range(5, 15, 2) + Range(17, 27) + Range(29, 41, 2)},
      {5, Range(1, 18)},
      {6, Range(1, 30)},
      {7, Range(1, 44)},
      {8, Range(1, 4)},
      {9, Range(1, 14)},
      {10, Range(1, 7) + Range(9, 10)},
      {12, Range(1, 19)},
      {13, Range(1, 16)},
      {14, Range(1, 28)},
      {15, Range(1, 54)},
      {16, Range(1, 12) + Range(15, 30)},
      {17, Range(1, 14)},
      {18, Range(1, 16)},
      {19, Range(1, 20)},
      {20, Range(1, 34)},
      {21, Range(1, 20)},
  };
  std::size_t total = 0;
  ASSERT_EQ(SecsMsgTypeMap.size(), want.size());
  for (const auto& [stream, functions] : SecsMsgTypeMap) {
    // Equal sizes together with this check mean that both maps have the same streams. It also has
    // to stop the test here, since want.at would throw for a stream that is not listed.
    ASSERT_TRUE(want.contains(stream)) << stream;
    std::set<int> got;
    for (const auto& [f, title] : functions) {
      got.insert(f);
      EXPECT_FALSE(title.empty()) << "S" << stream << "F" << f;
      EXPECT_TRUE(title[0] >= 'A' && title[0] <= 'Z') << title;
    }
    EXPECT_EQ(got, want.at(stream)) << "stream " << stream;
    total += got.size();
  }
  // The total follows from the sets above and guards against an edit that changes the table and
  // its expected ranges together.
  EXPECT_EQ(total, 519u);
}

TEST(MessageTypes, TellingTitles) {
  struct Row {
    int s, f;
    const char* title;
  };
  // A title does not identify a message: S1F6 and S1F8 share one, as do S7F3 with S7F7 and S21F5
  // with S21F15. Look messages up by stream and function, never by title.
  const std::vector<Row> rows = {
      {1, 1, "Are You There Request"},
      {1, 2, "Are You There Response"},
      {1, 5, "Status Data Request"},
      {1, 6, "Status Data"},
      {1, 7, "Status Request"},
      {1, 8, "Status Data"},
      {1, 13, "Establish Communications Request"},
      {1, 14, "Establish Communications Response"},
      {1, 15, "Request Offline"},
      {1, 16, "Request Offline Response"},
      {2, 13, "Equipment Constant Request"},
      {2, 14, "Equipment Constant Data"},
      {2, 33, "Define Report"},
      {2, 35, "Link Event Report"},
      {2, 37, "Enable/Disable Event Report"},
      {2, 41, "Host Command Send"},
      {2, 42, "Host Command Acknowledge"},
      {2, 63, "Request Trace Definitions"},
      {2, 64, "Trace Definitions Data"},
      {4, 1, "Ready to Send Materials"},
      {4, 41, "Handoff Halt Acknowledge"},
      {5, 1, "Alarm Report Send"},
      {5, 2, "Alarm Report Acknowledge"},
      {6, 11, "Event Report Send"},
      {6, 12, "Event Report Acknowledge"},
      {7, 3, "Process Program Send"},
      {7, 7, "Process Program Send"},
      {7, 8, "Process Program ID Data"},
      {9, 1, "Unrecognized Device ID"},
      {10, 9, "Broadcast"},
      {10, 10, "Broadcast Acknowledge"},
      {13, 8, "Close Data Set Acknowledge"},
      {16, 15, "Process Job Multi Create Request"},
      {21, 5, "Item Request"},
      {21, 15, "Item Request"},
  };
  // at throws for a missing stream or function, so a lost entry fails the test instead of adding
  // an empty title to the map as operator[] would.
  for (const auto& r : rows) EXPECT_EQ(SecsMsgTypeMap.at(r.s).at(r.f), r.title) << "S" << r.s << "F" << r.f;
}

TEST(MessageTypes, GetTitle) {
  EXPECT_EQ(GetTitle("SEND", 1, 13), "SEND (Establish Communications Request)");
  EXPECT_EQ(GetTitle("RECV", 1, 14), "RECV (Establish Communications Response)");
  // Without a title the prefix comes back alone, with no empty brackets. The cases cover an absent
  // stream (11), gaps inside known streams (S10F8 and S16F13) and function 0, and an empty prefix
  // stays empty.
  EXPECT_EQ(GetTitle("RECV", 11, 1), "RECV");
  EXPECT_EQ(GetTitle("RECV", 10, 8), "RECV");
  EXPECT_EQ(GetTitle("RECV", 16, 13), "RECV");
  EXPECT_EQ(GetTitle("RECV", 1, 0), "RECV");
  EXPECT_EQ(GetTitle("", 99, 1), "");
}

}  // namespace
}  // namespace vorn::defined
