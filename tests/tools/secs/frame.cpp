// vorn-secs frame: complete HSMS data-message frames from the message builder.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "helper/hsms/message/data_message.hpp"
#include "hex_input.hpp"
#include "value_notation.hpp"

namespace vorn::tools::secs {

namespace {

// "-" draws the system bytes from the process-wide counter (passes none).
base::Result<std::vector<std::uint8_t>> SystemBytesArg(std::string_view text) {
  if (text == "-") return std::vector<std::uint8_t>{};
  return ParseSystemBytes(text);
}

// Words are parsed from left to right, and the first bad one ends the run with 2. Only a refusal
// by the message builder gives 1, and a frame is printed only when it is complete.
int RunFrame(std::span<const std::string_view> args) {
  // Tested before the general form, which would refuse these three words for being fewer than
  // four.
  if (!args.empty() && args[0] == "--s1f2") {
    if (args.size() != 3) return Fail(base::Error("usage: vorn-secs frame --s1f2 SESSION SYSTEMBYTES"), 2);
    auto session = ParseNumberArg("session ID", args[1], 0xFFFF);
    if (!session) return Fail(session.error(), 2);
    auto sb = SystemBytesArg(args[2]);
    if (!sb) return Fail(sb.error(), 2);
    // CreateS1F2Response gives the bytes themselves and not a result to check, so this form has no
    // exit code 1.
    std::printf("%s\n", HexLine(message::CreateS1F2Response(static_cast<std::uint16_t>(*session), *sb)).c_str());
    return 0;
  }
  if (args.size() < 4) return Fail(base::Error("usage: vorn-secs frame SESSION STREAM FUNCTION SYSTEMBYTES [BODY]"), 2);
  auto session = ParseNumberArg("session ID", args[0], 0xFFFF);
  if (!session) return Fail(session.error(), 2);
  // The limit is the largest 32-bit int, so the casts to int below keep the value. It is not a
  // limit of the protocol: a stream of 300 passes here and is left to the builder.
  auto stream = ParseNumberArg("stream", args[1], 0x7FFFFFFF);
  if (!stream) return Fail(stream.error(), 2);
  auto function = ParseNumberArg("function", args[2], 0x7FFFFFFF);
  if (!function) return Fail(function.error(), 2);
  auto sb = SystemBytesArg(args[3]);
  if (!sb) return Fail(sb.error(), 2);
  const auto rest = args.subspan(4);
  const auto sessionID = static_cast<std::uint16_t>(*session);
  base::Result<std::vector<std::uint8_t>> frame;
  // VALUE has to be a single word, so a notation with blanks needs quotes; unquoted, it makes rest
  // longer than two and is refused.
  if (!rest.empty() && rest[0] == "--value") {
    if (rest.size() != 2) return Fail(base::Error("--value takes one VALUE"), 2);
    auto value = ParseValueNotation(rest[1]);
    if (!value) return Fail(value.error(), 2);
    frame = message::NewMessageWithSystemBytes(sessionID, static_cast<int>(*stream), static_cast<int>(*function),
                                               *value, *sb);
  } else {
    std::string text;
    // The blank after each word keeps the words apart, so "01 02" as one word and 01 02 as two
    // reach the parser as the same bytes. Without a body the text stays empty.
    for (std::string_view w : rest) text.append(w).push_back(' ');
    auto body = ParseHexBytes(text);
    if (!body) return Fail(body.error(), 2);
    frame = message::NewMessageWithSystemBytesRawData(sessionID, static_cast<int>(*stream),
                                                      static_cast<int>(*function), *body, *sb);
  }
  // Both branches leave their outcome in frame, so this one check covers the value form and the
  // raw form.
  if (!frame) return Fail(frame.error(), 1);
  std::printf("%s\n", HexLine(*frame).c_str());
  return 0;
}

const std::string_view kUsage =
    "vorn-secs frame SESSION STREAM FUNCTION SYSTEMBYTES [BODY-HEX...]\n"
    "vorn-secs frame SESSION STREAM FUNCTION SYSTEMBYTES --value VALUE\n"
    "vorn-secs frame --s1f2 SESSION SYSTEMBYTES\n"
    "  Prints the complete HSMS frame (length, header, body) of a data message as hexadecimal bytes.\n"
    "  Stream, function and wait bit come from the message definition table. SESSION, STREAM and\n"
    "  FUNCTION are decimal or 0x-prefixed; SYSTEMBYTES are 4 hexadecimal bytes (0000002A), or \"-\"\n"
    "  to draw them from the counter. The body is raw bytes, or VALUE in the notation of \"encode\".\n"
    "  --s1f2 builds the S1F2 reply with an empty list. Exit code 0; 1 when the message cannot be\n"
    "  built (unknown pair, value not encodable; the error on standard error); 2 for bad arguments.\n\n";

const Command kFrame{"frame", "HSMS data-message frames from the builder", kUsage, RunFrame};
// Runs during static initialisation, before main looks the command up by name; kFrame must already
// be built, hence the order.
const Registration kRegistered(kFrame);

}  // namespace

}  // namespace vorn::tools::secs
