/*
 * Pairs each stream's reply table with its dispatcher in one static list, from which both public
 * functions work. DefaultReplyTables gives out the tables alone, while InstallDefaultResponders
 * registers the dispatchers under the stream number found in the paired table. A stream added to
 * the list therefore reaches both.
 */
#include "helper/hsms/responders/responders.hpp"

#include <vector>

#include "helper/hsms/stream1/stream1.hpp"
#include "helper/hsms/stream2/stream2.hpp"
#include "helper/hsms/stream3/stream3.hpp"
#include "helper/hsms/stream4/stream4.hpp"
#include "helper/hsms/stream5/stream5.hpp"
#include "helper/hsms/stream6/stream6.hpp"
#include "helper/hsms/stream7/stream7.hpp"
#include "helper/hsms/stream8/stream8.hpp"
#include "helper/hsms/stream9/stream9.hpp"
#include "helper/hsms/stream10/stream10.hpp"
#include "helper/hsms/stream12/stream12.hpp"
#include "helper/hsms/stream13/stream13.hpp"
#include "helper/hsms/stream14/stream14.hpp"
#include "helper/hsms/stream15/stream15.hpp"
#include "helper/hsms/stream16/stream16.hpp"
#include "helper/hsms/stream17/stream17.hpp"
#include "helper/hsms/stream18/stream18.hpp"
#include "helper/hsms/stream19/stream19.hpp"
#include "helper/hsms/stream20/stream20.hpp"

namespace vorn::hsms {
namespace {

// One line per stream: its table and its dispatcher.
struct Responder {
  // Not owned; it also supplies the number the dispatcher is installed under, so a row with the
  // wrong table would register its handler for another stream.
  const StreamReplies* table;
  StreamDispatcher dispatcher;
};

// Handlers that take five arguments are wrapped in a lambda that drops the third one, an unnamed
// byte; those that take all six stand in the list directly. Stream 11 has no row, so a row's index
// can't serve as its stream number.
std::span<const Responder> Responders() {
  // Static because the returned span only points at the array, which must outlive the call.
  static const Responder responders[] = {
      {&kStream1Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS1(c, s, f, sb, d); }},
      {&kStream2Replies, HandlerS2},
      {&kStream3Replies, HandlerS3},
      {&kStream4Replies, HandlerS4},
      {&kStream5Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS5(c, s, f, sb, d); }},
      {&kStream6Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS6(c, s, f, sb, d); }},
      {&kStream7Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS7(c, s, f, sb, d); }},
      {&kStream8Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS8(c, s, f, sb, d); }},
      {&kStream9Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS9(c, s, f, sb, d); }},
      {&kStream10Replies, HandlerS10},
      {&kStream12Replies,
       [](Connection& c, std::uint16_t s, std::uint8_t, std::uint8_t f, std::span<const std::uint8_t, 4> sb,
          std::span<const std::uint8_t> d) { HandlerS12(c, s, f, sb, d); }},
      {&kStream13Replies, HandlerS13},
      {&kStream14Replies, HandlerS14},
      {&kStream15Replies, HandlerS15},
      {&kStream16Replies, HandlerS16},
      {&kStream17Replies, HandlerS17},
      {&kStream18Replies, HandlerS18},
      {&kStream19Replies, HandlerS19},
      {&kStream20Replies, HandlerS20},
  };
  return responders;
}

}  // namespace

// Keeps the order of the rows, so a new row belongs at its stream's place in the list.
std::span<const StreamReplies* const> DefaultReplyTables() {
  // The pointers sit inside the Responder rows, apart from each other, and a span needs them side
  // by side. They are gathered once, on the first call, into a vector that stays alive for every
  // returned span.
  static const std::vector<const StreamReplies*> tables = [] {
    std::vector<const StreamReplies*> list;
    for (const Responder& r : Responders()) list.push_back(r.table);
    return list;
  }();
  return tables;
}

// Touches just the streams that have a row, and stores a copy of the dispatcher, as the list
// itself is const.
void InstallDefaultResponders(StreamDispatchTable& table) {
  for (const Responder& r : Responders()) table.Set(r.table->stream, r.dispatcher);
}

}  // namespace vorn::hsms
