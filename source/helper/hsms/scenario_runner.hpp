#pragma once
// The scenario runner: plays a scenario text over the host session. Every step sent by the host
// (TO_PASSIVE) is built, framed from the message definition table and written; a step sent by the
// equipment (TO_ACTIVE) right after it is the expected reply, matched by system bytes within 10
// seconds; any other TO_ACTIVE step is a standalone wait of at most 10 seconds for the next queued
// message, whatever it is. A step sent by the host that replies to the primary a standalone wait
// took (the same stream, the next function) carries that primary's system bytes, as the equipment
// needs to close its transaction; every other step carries new ones. Each comparison logs "OK" or
// "FAILED" with the expected and the received SML; a standalone wait also logs the detailed
// differences. Every line goes to the session's log.
//
// A verdict "FAILED" never stops the play; a step that cannot be built, framed or sent, and a
// standalone wait that times out, end it with that error. Replies arrive through the client's receive
// queue, which concurrent plays share (each message is taken by one waiter only).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/active_session.hpp"

namespace vorn::hsms {

// The waits of a play; the defaults are the ones the runner plays with.
struct ScenarioTiming {
  std::chrono::steady_clock::duration replyWait = std::chrono::seconds(10);
  std::chrono::steady_clock::duration standaloneWait = std::chrono::seconds(10);
  std::chrono::steady_clock::duration tick = std::chrono::seconds(1);
};

// Reads the whole file and plays it; a read failure is the one error.
std::vector<base::Error> Execute(Active& session, const std::string& path, const ScenarioTiming& timing = {});
// Plays the text: its syntax errors, or the error that ended the play; empty when played to its end.
std::vector<base::Error> ExecuteContent(Active& session, std::string_view text, const ScenarioTiming& timing = {});

}  // namespace vorn::hsms
