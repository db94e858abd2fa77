/*
 * Supplies the HSMS message type names and adds a SECS-II title to a log text.
 */
#include "helper/hsms/defined/message_types.hpp"

namespace vorn::defined {

// Type 8 has no entry, so looking it up finds nothing.
const std::map<int, std::string_view> HsmsMsgTypeMap = {
    {DataMsgType, "data.msg"},         {SelectReqType, "select.req"},     {SelectRspType, "select.rsp"},
    {DeselectReqType, "deselect.req"}, {DeselectRspType, "deselect.rsp"}, {LinkTestReqType, "linktest.req"},
    {LinkTestRspType, "linktest.rsp"}, {RejectReqType, "reject.req"},     {SeparateReqType, "separate.req"},
    {UndefiniedMsgType, "undefined"},
};

std::string GetTitle(std::string_view title, int stream, int function) {
  const auto s = SecsMsgTypeMap.find(stream);
  // An unknown stream and an unknown function both end at the plain title below.
  if (s != SecsMsgTypeMap.end()) {
    const auto f = s->second.find(function);
    if (f != s->second.end()) {
      std::string out;
      // The 3 covers the space and two parentheses, so the appends need no further allocation.
      out.reserve(title.size() + f->second.size() + 3);
      out.append(title).append(" (").append(f->second).append(")");
      return out;
    }
  }
  return std::string(title);
}

}  // namespace vorn::defined
