#include "helper/hsms/responders/responders.hpp"

#include <vector>

#include "helper/hsms/stream1/stream1.hpp"
#include "helper/hsms/stream2/stream2.hpp"
#include "helper/hsms/stream6/stream6.hpp"

namespace vorn::hsms {
namespace {

// One line per stream: its table and its dispatcher.
struct Responder {
  const StreamReplies* table;
  StreamDispatcher dispatcher;
};

std::span<const Responder> Responders() {
  static const Responder responders[] = {
      {&kStream1Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS1(c, s, f, sb, d); }},
      {&kStream2Replies, HandlerS2},
      {&kStream6Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS6(c, s, f, sb, d); }},
  };
  return responders;
}

}  // namespace

std::span<const StreamReplies* const> DefaultReplyTables() {
  static const std::vector<const StreamReplies*> tables = [] {
    std::vector<const StreamReplies*> list;
    for (const Responder& r : Responders()) list.push_back(r.table);
    return list;
  }();
  return tables;
}

void InstallDefaultResponders(StreamDispatchTable& table) {
  for (const Responder& r : Responders()) table.Set(r.table->stream, r.dispatcher);
}

}  // namespace vorn::hsms
