// vorn-secs control: HSMS control-message frames (Select, Deselect, Linktest, Reject).

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "helper/hsms/message/control/message.hpp"
#include "hex_input.hpp"

namespace vorn::tools::secs {

namespace {

// A received header (10 hexadecimal bytes) as a control message that expects no reply.
base::Result<control::Message> Request(std::string_view text) {
  auto bytes = ParseHexBytes(text);
  if (!bytes) return base::Fail(bytes.error());
  // Checked before the message is made, so a header of 9 or 11 bytes is reported as an argument
  // error: this text does not begin with "expected ", which gives exit code 2 in RunControl.
  if (bytes->size() != 10) return base::Fail("a header has 10 bytes: " + std::string(text));
  return control::NewControlMessage(*bytes, false);
}

// Makes the message from the words, with the kind in args[0]; args must not be empty, which
// RunControl checks first. Each branch checks the number of words before it reads args[1] and
// later ones, and the first error ends the build.
base::Result<control::Message> Build(std::span<const std::string_view> args) {
  const std::string_view kind = args[0];
  // n counts the words after the kind, so need(2) for select.req asks for args.size() to be 3.
  auto need = [&](std::size_t n) -> base::Status {
    if (args.size() != n + 1) return base::Fail(std::string(kind) + " takes " + std::to_string(n) + " arguments");
    return base::Ok();
  };
  if (kind == "select.req") {
    if (auto s = need(2); !s) return base::Fail(s.error());
    // The limit passed here matches the 16-bit cast below, which would otherwise silently cut a
    // larger number.
    auto session = ParseNumberArg("session ID", args[1], 0xFFFF);
    if (!session) return base::Fail(session.error());
    auto sb = ParseSystemBytes(args[2]);
    if (!sb) return base::Fail(sb.error());
    return control::NewSelectReq(static_cast<std::uint16_t>(*session), *sb);
  }
  if (kind == "linktest.req") {
    if (auto s = need(1); !s) return base::Fail(s.error());
    auto sb = ParseSystemBytes(args[1]);
    if (!sb) return base::Fail(sb.error());
    return control::NewLinktestReq(*sb);
  }
  // Both kinds take the same words and differ only in the constructor called at the end, which
  // gets the request's header and can refuse a request of another type.
  if (kind == "select.rsp" || kind == "deselect.rsp") {
    if (auto s = need(2); !s) return base::Fail(s.error());
    auto req = Request(args[1]);
    if (!req) return base::Fail(req.error());
    auto status = ParseNumberArg("status", args[2], 0xFF);
    if (!status) return base::Fail(status.error());
    auto st = static_cast<std::uint8_t>(*status);
    return kind == "select.rsp" ? control::NewSelectRsp(*req, st) : control::NewDeselectRsp(*req, st);
  }
  if (kind == "linktest.rsp") {
    if (auto s = need(1); !s) return base::Fail(s.error());
    auto req = Request(args[1]);
    if (!req) return base::Fail(req.error());
    return control::NewLinktestRsp(*req);
  }
  if (kind == "reject.req") {
    // The number of words alone picks the form: three mean HEADER REASON, any other number must be
    // the six of the long form. A header therefore has to be one word, quoted if it contains
    // blanks; given as ten words it would end in "reject.req takes 5 arguments".
    if (args.size() == 3) {  // a received header and the reason
      auto req = Request(args[1]);
      if (!req) return base::Fail(req.error());
      auto reason = ParseNumberArg("reason", args[2], 0xFF);
      if (!reason) return base::Fail(reason.error());
      return req->NewRejectReq(static_cast<std::uint8_t>(*reason));
    }
    if (auto s = need(5); !s) return base::Fail(s.error());
    auto session = ParseNumberArg("session ID", args[1], 0xFFFF);
    if (!session) return base::Fail(session.error());
    auto pType = ParseNumberArg("PType", args[2], 0xFF);
    if (!pType) return base::Fail(pType.error());
    auto sType = ParseNumberArg("SType", args[3], 0xFF);
    if (!sType) return base::Fail(sType.error());
    auto sb = ParseSystemBytes(args[4]);
    if (!sb) return base::Fail(sb.error());
    auto reason = ParseNumberArg("reason", args[5], 0xFF);
    if (!reason) return base::Fail(reason.error());
    return control::NewRejectReqRaw(static_cast<std::uint16_t>(*session), static_cast<std::uint8_t>(*pType),
                                    static_cast<std::uint8_t>(*sType), *sb, static_cast<std::uint8_t>(*reason));
  }
  return base::Fail("unknown control message: " + std::string(kind));
}

// The exit code rests on the wording of the error: a text that begins with "expected " gives 1,
// any other gives 2. A new argument error, here or in the parsers, must not begin that way, and
// the constructors' refusals must keep it.
int RunControl(std::span<const std::string_view> args) {
  if (args.empty()) return Fail(base::Error("usage: vorn-secs control KIND ARGUMENTS (see --help)"), 2);
  auto m = Build(args);
  // Only the response constructors refuse a request of another type; everything else is an argument error.
  if (!m) return Fail(m.error(), m.error().Text().starts_with("expected ") ? 1 : 2);
  std::printf("%s\n", HexLine(m->ToBytes()).c_str());
  return 0;
}

const std::string_view kUsage =
    "vorn-secs control select.req SESSION SYSTEMBYTES\n"
    "vorn-secs control select.rsp REQUEST-HEADER STATUS\n"
    "vorn-secs control deselect.rsp REQUEST-HEADER STATUS\n"
    "vorn-secs control linktest.req SYSTEMBYTES\n"
    "vorn-secs control linktest.rsp REQUEST-HEADER\n"
    "vorn-secs control reject.req SESSION PTYPE STYPE SYSTEMBYTES REASON\n"
    "vorn-secs control reject.req HEADER REASON\n"
    "  Prints the 14-byte frame (length 00 00 00 0A and the header) of a control message as hexadecimal\n"
    "  bytes. A REQUEST-HEADER or HEADER is the 10 header bytes of a received message in hexadecimal;\n"
    "  SYSTEMBYTES are 4 hexadecimal bytes; numbers are decimal or 0x-prefixed. Exit code 0; 1 when a\n"
    "  response is asked for a request of another type (the error on standard error); 2 for bad\n"
    "  arguments.\n\n";

// The registration below takes this object by reference, so it has to be defined first:
// namespace-scope objects of one file are initialised in the order of their definition.
const Command kControl{"control", "HSMS control-message frames", kUsage, RunControl};
const Registration kRegistered(kControl);

}  // namespace

}  // namespace vorn::tools::secs
