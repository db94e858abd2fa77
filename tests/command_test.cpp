/*
 * Feeds word lists to InputCommand and compares the returned lines, the error text and the request
 * handed to the forwarder. The fixture swaps the forwarder for one that records each request and
 * replies at once, so the fixture's tests need no server. A line is answered locally, rejected for
 * its word count, or forwarded, and the dispatch table covers all three ways. Separate tests check
 * the command table itself and the helper that finds a line's ending.
 */
#include "command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "capture_output.hpp"
#include "command_table.hpp"
#include "model/vornerr/vornerr.hpp"

namespace vorn {
namespace {

using testing::CaptureOutput;

// One forwarded request. The defaulted comparison checks key and message together, so a row can
// state the whole request as one value.
struct Sent {
  std::string key;
  std::string message;
  bool operator==(const Sent&) const = default;
};

// Replaces forwarding for one test: records each request and answers "reply:<key>".
class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds the fixture's address, so it must not stay installed after the fixture is
    // gone.
    previous_ = ReplaceForwarder([this](std::string_view key, std::string_view message) -> base::Result<std::string> {
      // The request is recorded before either failure switch is looked at, so failing calls are
      // recorded too. The views are copied into strings because their text may not outlive the
      // call.
      sent_.push_back({std::string(key), std::string(message)});
      if (fail_) return base::Fail(vornerr::ErrMessage{"SERVER", "the vorn-api-server not running (refused)"});
      if (throw_) throw std::runtime_error("boom in forward");
      return "reply:" + std::string(key);
    });
  }
  // Puts back the forwarder saved by SetUp. Otherwise a later test could call a lambda whose
  // fixture no longer exists.
  void TearDown() override { ReplaceForwarder(previous_); }

  // Requests in the order they arrived. A test that runs several commands must clear this between
  // them.
  std::vector<Sent> sent_;
  // This switch makes the forwarder return an error, and throw_ makes it throw. If both were set,
  // the returned error would win.
  bool fail_ = false;
  bool throw_ = false;
  Forwarder previous_;
};

// The count includes the command word itself: a bare "get" is Count(2, 1), two words needed and
// one given.
std::string Count(int expected, int got) {
  return vornerr::ErrArgumentCount{expected, got}.Error();
}

TEST_F(Interpreter, DispatchTable) {
  // One input line with everything it should cause. A row with an error text does not have its
  // lines compared, and an empty sent means that nothing may be forwarded.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> lines;  // expected lines when no error
    std::string error;               // expected error text, or ""
    std::optional<Sent> sent;        // expected forward request
  };
  // The version line carries 24 trailing spaces, and the comparison is exact, so they are part of
  // the expected text.
  const std::string pad24(24, ' ');
  // A few rows are easy to misread. Two empty words join to a single space, which gives two spaces
  // after the colon. The row with "%s%d%n" shows that input is never used as a format string. A
  // notation message gets its key put in front even when the first word is already that key, hence
  // "vsml vsml a.txt". In "a.vcml b.vsml" the last dot decides, so the key is vsml. Notation
  // matching is case-sensitive, unlike the words of the command table: "A.VSML" is unknown while
  // "VERSION" works.
  const std::vector<Case> cases = {
      // Local words.
      {{}, {}, "", {}},
      {{"version"}, {"vorn version 1.0.64" + pad24}, "", {}},
      {{"VERSION"}, {"vorn version 1.0.64" + pad24}, "", {}},
      {{"VeRsIoN", "x", "--y"}, {"vorn version 1.0.64" + pad24}, "", {}},
      {{"sleep", "10", "--x"}, {}, "", {}},
      {{"SLEEP"}, {}, "", {}},
      // Unknown words answer one line and no error, printed exactly as given ...
      {{"no", "such"}, {"unknown command : no such"}, "", {}},
      {{""}, {"unknown command : "}, "", {}},
      {{"", ""}, {"unknown command :  "}, "", {}},
      {{"\xff\xfe", "%s%d%n", ""}, {"unknown command : \xff\xfe %s%d%n "}, "", {}},
      {{"vorn.txt"}, {"unknown command : vorn.txt"}, "", {}},
      // ... except for the password words of the lines that carry one.
      {{"login", "alice", "s3cret"}, {"unknown command : login alice"}, "", {}},
      {{"LOGIN", "alice", "s3cret", "more"}, {"unknown command : LOGIN alice"}, "", {}},
      {{"add", "--user", "bob", "pw", "--role", "x"}, {"unknown command : add --user bob"}, "", {}},
      // Word counts of the table, checked before anything else.
      {{"get"}, {}, Count(2, 1), {}},
      {{"GET"}, {}, Count(2, 1), {}},
      {{"set"}, {}, Count(3, 1), {}},
      {{"set", "a"}, {}, Count(3, 2), {}},
      {{"list"}, {}, Count(2, 1), {}},
      {{"stack"}, {}, Count(2, 1), {}},
      {{"queue"}, {}, Count(2, 1), {}},
      {{"storage"}, {}, Count(2, 1), {}},
      {{"shutdown"}, {}, Count(2, 1), {}},
      {{"ls"}, {}, Count(2, 1), {}},
      {{"new"}, {}, Count(2, 1), {}},
      {{"repo"}, {}, Count(2, 1), {}},
      {{"save"}, {}, Count(2, 1), {}},
      {{"pack", "a"}, {}, Count(3, 2), {}},
      {{"build", "a"}, {}, Count(3, 2), {}},
      {{"login", "u"}, {}, Count(3, 2), {}},
      {{"cancel", "a.js"}, {}, Count(3, 2), {}},
      // Forwarded words: key lower-cased, message as typed.
      {{"set", "a", "b"}, {"reply:set"}, "", Sent{"set", "set a b"}},
      {{"SET", "Grp", "K", "--x", "1"}, {"reply:set"}, "", Sent{"set", "SET Grp K --x 1"}},
      {{"get", "a"}, {"reply:get"}, "", Sent{"get", "get a"}},
      {{"status"}, {"reply:status"}, "", Sent{"status", "status"}},
      {{"uptime", "x"}, {"reply:uptime"}, "", Sent{"uptime", "uptime x"}},
      {{"date"}, {"reply:date"}, "", Sent{"date", "date"}},
      {{"flow", "a"}, {"reply:flow"}, "", Sent{"flow", "flow a"}},
      {{"request", "a", "b"}, {"reply:request"}, "", Sent{"request", "request a b"}},
      {{"list", "l1"}, {"reply:list"}, "", Sent{"list", "list l1"}},
      {{"stack", "s"}, {"reply:stack"}, "", Sent{"stack", "stack s"}},
      {{"queue", "q"}, {"reply:queue"}, "", Sent{"queue", "queue q"}},
      {{"storage", "s"}, {"reply:storage"}, "", Sent{"storage", "storage s"}},
      {{"shutdown", "k"}, {"reply:shutdown"}, "", Sent{"shutdown", "shutdown k"}},
      // Notation lines: the ending of the joined line or the exact first word.
      {{"a.vsml"}, {"reply:vsml"}, "", Sent{"vsml", "vsml a.vsml"}},
      {{"vsml", "a.txt"}, {"reply:vsml"}, "", Sent{"vsml", "vsml vsml a.txt"}},
      {{"vsml"}, {"reply:vsml"}, "", Sent{"vsml", "vsml vsml"}},
      {{"x", "dir/s.vcml"}, {"reply:vcml"}, "", Sent{"vcml", "vcml x dir/s.vcml"}},
      {{"vcml", "S1F1"}, {"reply:vcml"}, "", Sent{"vcml", "vcml vcml S1F1"}},
      {{"p.q", "r.vscl"}, {"reply:vscl"}, "", Sent{"vscl", "vscl p.q r.vscl"}},
      {{"vscl", "x"}, {"reply:vscl"}, "", Sent{"vscl", "vscl vscl x"}},
      {{"a.vcml", "b.vsml"}, {"reply:vsml"}, "", Sent{"vsml", "vsml a.vcml b.vsml"}},
      {{"a.vsml", "b"}, {"unknown command : a.vsml b"}, "", {}},
      {{"a.vsml/b"}, {"unknown command : a.vsml/b"}, "", {}},
      {{"A.VSML"}, {"unknown command : A.VSML"}, "", {}},
      {{"VSML", "x"}, {"unknown command : VSML x"}, "", {}},
      {{"a.vsmlx"}, {"unknown command : a.vsmlx"}, "", {}},
  };
  for (const auto& c : cases) {
    // Requests from the row before would otherwise break the size check of this one.
    sent_.clear();
    const std::string name = JoinWords(c.words);
    auto result = InputCommand(c.words);
    if (c.error.empty()) {
      // The macros that stop the test guard the reads below them: the lines are read only after
      // success, and the error only after failure.
      ASSERT_TRUE(result) << name << ": " << result.error().Text();
      EXPECT_EQ(*result, c.lines) << name;
    } else {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error().Text(), c.error) << name;
    }
    // Both directions matter. A forwarded row must send exactly one request, and any other row
    // none, which catches a local word that leaks to the server or a word count checked too late.
    if (c.sent) {
      ASSERT_EQ(sent_.size(), 1u) << name;
      EXPECT_EQ(sent_[0], *c.sent) << name;
    } else {
      EXPECT_TRUE(sent_.empty()) << name;
    }
  }
}

// Only these words go to the server; every other word of the table runs in the console process, also
// the ones whose command is not available yet (a local word sent to the server would run there, or
// answer "NOT-FOUND-HANDLER", instead of in the console).
TEST(CommandTable, ForwardedWordsAreExactlyTheServerWords) {
  const std::vector<std::string_view> forwarded = {"set",    "get",     "date",    "list",    "flow",
                                                   "stack",  "queue",   "status",  "uptime",  "storage",
                                                   "latency", "request", "shutdown"};
  const std::vector<std::string_view> local = {"?",     "ls",    "new",    "run",     "add",     "env",
                                               "push",  "repo",  "save",   "pack",    "pull",    "secs",
                                               "help",  "sleep", "login",  "ascii",   "build",   "clear",
                                               "debug", "cancel", "version", "terminal"};
  // Each list is paired with the place its words must run, so one loop body checks both.
  for (const auto& [words, runs] : {std::pair{forwarded, Runs::kForwarded}, std::pair{local, Runs::kLocal}}) {
    for (std::string_view word : words) {
      const CommandEntry* entry = FindCommand(word);
      // An unknown word gives a null entry, which must be ruled out before its runs field is read.
      ASSERT_NE(entry, nullptr) << word;
      EXPECT_EQ(entry->runs, runs) << word;
    }
  }
  // The notation words are absent from the table, yet the dispatch rows show them being forwarded.
  // They are recognised by the line's ending or exact first word instead, so a table lookup alone
  // does not tell whether a line goes to the server.
  for (std::string_view notation : {"vsml", "vcml", "vscl"}) EXPECT_EQ(FindCommand(notation), nullptr) << notation;
}

TEST_F(Interpreter, LatencySendsOnlyItsWordAndTheTime) {
  auto result = InputCommand({"LATENCY", "ignored", "words"});
  ASSERT_TRUE(result);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].key, "latency");
  // The message starts with the lower-case word although "LATENCY" was typed, while other
  // forwarded commands keep the typed case, as in "SET Grp K --x 1".
  ASSERT_TRUE(sent_[0].message.starts_with("latency "));
  // The prefix "latency " is 8 characters long. What follows must parse as one RFC 3339 stamp, so
  // the extra typed words cannot be in it.
  EXPECT_TRUE(base::ParseRFC3339(sent_[0].message.substr(8))) << sent_[0].message;
}

TEST_F(Interpreter, QuestionMarkWordReentersAsQuestionMark) {
  for (const std::vector<std::string>& joined : {std::vector<std::string>{"?1+1"}, {"?x", "--y", "z"}}) {
    // Builds the same line with the mark as a word of its own: "?x --y z" becomes "?", "x", "--y",
    // "z". The words after the first are appended unchanged.
    std::vector<std::string> split{"?", joined[0].substr(1)};
    split.insert(split.end(), joined.begin() + 1, joined.end());
    auto a = InputCommand(joined);
    auto b = InputCommand(split);
    // The two runs are compared with each other and not with a fixed answer, so the test holds
    // whether the command succeeds or fails, as long as both forms agree.
    ASSERT_EQ(a.has_value(), b.has_value()) << joined[0];
    if (a) {
      EXPECT_EQ(*a, *b);
    } else {
      EXPECT_EQ(a.error().Text(), b.error().Text());
    }
  }
}

TEST_F(Interpreter, ForwardFailureIsTheServerError) {
  // The forwarder now returns a SERVER error, and its text must reach the caller with the
  // bracketed key and the fixed phrase in front of the message.
  fail_ = true;
  auto result = InputCommand({"status"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "[SERVER]An error occurred the vorn-api-server not running (refused)");
}

TEST_F(Interpreter, FaultInsideACommandIsPrintedInGreenAndSwallowed) {
  throw_ = true;
  CommandResult result;
  // The exception thrown by the forwarder must not escape InputCommand. The caller sees success
  // with no lines, and the message appears only in the captured output. The result lives outside
  // the lambda because CaptureOutput returns the printed text.
  const std::string out = CaptureOutput([&] { result = InputCommand({"uptime"}); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_NE(out.find("boom in forward"), std::string::npos) << out;
}

TEST(InterpreterLocal, EnvShowsVersionAndProgramFolder) {
  auto result = InputCommand({"ENV"});
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0], "VERSION=1.0.64");
  ASSERT_TRUE((*result)[1].starts_with("HOMEPATH=/"));
  // "HOMEPATH=" is 9 characters long, so the rest is the path with its leading slash, and it must
  // name an existing folder.
  EXPECT_TRUE(std::filesystem::is_directory((*result)[1].substr(9)));
}

TEST(InterpreterLocal, HelpPrintsAndReturnsNothing) {
  CommandResult result;
  // Help writes straight to the output instead of returning lines, so the text has to be captured
  // while the command runs.
  const std::string out = CaptureOutput([&] { result = InputCommand({"HELP"}); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(out.starts_with("You can run this command :    \n")) << out;
}

TEST(InterpreterHelpers, LineEnding) {
  // The ending runs from the last dot to the end of the line, spaces included, so "a/b.c d" gives
  // ".c d". A slash after that dot cancels it, so "a.b/c" gives nothing. This is why the dispatch
  // rows "a.vsml b" and "a.vsml/b" are not taken as notation lines.
  EXPECT_EQ(LineEnding("a b.vsml"), ".vsml");
  EXPECT_EQ(LineEnding("a.b/c"), "");
  EXPECT_EQ(LineEnding("a/b.c d"), ".c d");
  EXPECT_EQ(LineEnding("none"), "");
  EXPECT_EQ(LineEnding("."), ".");
}

}  // namespace
}  // namespace vorn
