/*
 * Feeds scripted byte streams to FrameReader and checks the outcome of each Next call.
 * ScriptedSource stands in for the connection and plays data, time-outs, errors and pauses in
 * order; Frame and Message build the bytes, and ReadAll turns the outcomes into texts that can be
 * compared as a list. The cases cover how a stream is cut into pieces, where it ends, which waits
 * have a deadline and how much room a read is offered. A reader belongs to one source and keeps
 * unread bytes between calls.
 */
#include "helper/hsms/frame_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "big_endian.hpp"

namespace vorn::hsms {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = FrameReader::Status;
using namespace std::chrono_literals;

// A byte source that plays a script: data chunks (handed out in pieces as large as the reader asks
// for), time-outs and errors; the end of the script is the end of the stream.
class ScriptedSource final : public ByteSource {
 public:
  struct Step {
    SourceRead::Kind kind;
    Bytes data;
    int error = 0;
  };
  void Data(Bytes bytes) { steps_.push_back({SourceRead::kData, std::move(bytes)}); }
  void Timeout() { steps_.push_back({SourceRead::kTimeout, {}}); }
  void Error(int err) { steps_.push_back({SourceRead::kError, {}, err}); }
  // A pause of the peer: a read with a deadline ends with a time-out, a read without one would wait
  // for ever and is reported as the error EDEADLK.
  void Stall() { steps_.push_back({kStall, {}}); }

  SourceRead Read(std::span<std::uint8_t> into, std::optional<time_point> deadline) override {
    ++reads;
    largestRoom = std::max(largestRoom, into.size());
    // An exhausted script reports the end of the stream again on each further read.
    if (steps_.empty()) return {SourceRead::kEof, 0, 0};
    Step& step = steps_.front();
    if (step.kind == kStall) {
      steps_.pop_front();
      return deadline ? SourceRead{SourceRead::kTimeout, 0, 0} : SourceRead{SourceRead::kError, 0, EDEADLK};
    }
    if (step.kind != SourceRead::kData) {
      const SourceRead r{step.kind, 0, step.error};
      steps_.pop_front();
      return r;
    }
    // Hands out no more than the reader has room for. The rest stays at the front for the next
    // read: a step of 14 bytes read into room for 4 leaves 10.
    const std::size_t n = std::min(into.size(), step.data.size());
    std::memcpy(into.data(), step.data.data(), n);
    step.data.erase(step.data.begin(), step.data.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.data.empty()) steps_.pop_front();
    return {SourceRead::kData, n, 0};
  }

  int reads = 0;
  std::size_t largestRoom = 0;  // the most bytes one read was offered room for

 private:
  // A kind known just to this source. Read turns it into a time-out or an error, so the reader
  // does not get to see it.
  static constexpr auto kStall = static_cast<SourceRead::Kind>(0xFF);
  std::deque<Step> steps_;
};

Bytes Frame(const Bytes& message) {
  // The length is four bytes, high byte first, and does not count itself: a message of 10 bytes
  // becomes 00 00 00 0A and then the message.
  Bytes out = vorn::testing::BigEndian32Bytes(static_cast<std::uint32_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Bytes Message(std::size_t size, std::uint8_t seed) {
  Bytes m(size);
  // Neighbouring bytes differ, so lost or shifted bytes show. Values wrap at 256; Message(10, 1)
  // ends with 1 + 9 * 7 = 64.
  for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<std::uint8_t>(seed + i * 7);
  return m;
}

// What the reader made of the whole stream: one text per outcome.
std::vector<std::string> ReadAll(FrameReader& reader) {
  std::vector<std::string> out;
  // The bound ends the loop even when a reader keeps returning outcomes that go on, such as
  // time-outs.
  for (int guard = 0; guard < 100; ++guard) {
    // No deadline for the start of a frame, one second for the rest of it.
    const auto o = reader.Next(std::nullopt, 1s);
    switch (o.status) {
      // Size, first byte and last byte identify a message. An empty one must arrive as kEmpty,
      // since back() needs at least one byte.
      case Status::kMessage: out.push_back("message " + std::to_string(o.message.size()) + " " +
                                           std::to_string(o.message.empty() ? 0 : o.message[0]) + " " +
                                           std::to_string(o.message.back()));
        continue;
      case Status::kEmpty: out.push_back("empty"); continue;
      case Status::kTimeout: out.push_back("timeout"); continue;
      case Status::kEof: out.push_back("eof"); return out;
      case Status::kTruncated: out.push_back("truncated"); return out;
      case Status::kTooLong: out.push_back("too long " + std::to_string(o.length)); return out;
      case Status::kBodyTimeout: out.push_back("body timeout"); return out;
      case Status::kError: out.push_back("error " + std::to_string(o.error)); return out;
    }
  }
  return out;
}

TEST(FrameReader, TheSameStreamCutIntoAnyPiecesGivesTheSameFrames) {
  Bytes stream;
  // The sizes lie below and above 8192 bytes; the message of 8188 fills exactly 8192 together with
  // its length.
  for (const Bytes& m : {Message(10, 1), Bytes{}, Message(300, 2), Message(8188, 3), Message(20000, 4), Message(12, 5)}) {
    const Bytes f = Frame(m);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const std::vector<std::string> expected{"message 10 1 64",          "empty",
                                          "message 300 2 " + std::to_string(std::uint8_t(2 + 299 * 7)),
                                          "message 8188 3 " + std::to_string(std::uint8_t(3 + 8187 * 7)),
                                          "message 20000 4 " + std::to_string(std::uint8_t(4 + 19999 * 7)),
                                          "message 12 5 " + std::to_string(std::uint8_t(5 + 11 * 7)),
                                          "eof"};
  // Pieces of 1 and 3 bytes cut through the length itself, 4 ends right after the first one, and
  // the last size delivers the whole stream at once.
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(5), std::size_t(4097),
                            std::size_t(8192), stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    ScriptedSource source;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      source.Data(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece))));
    }
    FrameReader reader(source, 16u * 1024u * 1024u + 10u);
    EXPECT_EQ(ReadAll(reader), expected);
  }
}

TEST(FrameReader, LargeMessageContentArrivesWhole) {
  const Bytes m = Message(100000, 9);
  ScriptedSource source;
  const Bytes f = Frame(m);
  // 999 does not divide the frame evenly, so the last piece is shorter and min keeps it inside the
  // data.
  for (std::size_t at = 0; at < f.size(); at += 999) {
    source.Data(Bytes(f.begin() + static_cast<std::ptrdiff_t>(at),
                      f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), at + 999))));
  }
  FrameReader reader(source, 1u << 20);
  const auto o = reader.Next(std::nullopt, 1s);
  ASSERT_EQ(o.status, Status::kMessage);
  // Compares all the bytes, where ReadAll would look at the first and the last alone.
  EXPECT_TRUE(std::equal(o.message.begin(), o.message.end(), m.begin(), m.end()));
}

TEST(FrameReader, LengthBytesReadBeforeATimeoutAreKept) {
  ScriptedSource source;
  // The length 00 00 00 0A comes in three parts with a time-out between them. A reader that
  // dropped the first part would take later bytes for the length.
  source.Data({0x00, 0x00});
  source.Timeout();
  source.Data({0x00});
  source.Timeout();
  source.Data({0x0A});
  source.Data(Message(10, 0x10));
  FrameReader reader(source, 1000);
  EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"timeout", "timeout", "message 10 16 79", "eof"}));
}

// A scripted stream and what ReadAll makes of it.
struct ScriptCase {
  const char* name;
  std::function<void(ScriptedSource&)> script;
  std::vector<std::string> expected;
};

void ExpectScripts(const std::vector<ScriptCase>& cases, std::uint32_t maxLength) {
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    c.script(source);
    FrameReader reader(source, maxLength);
    EXPECT_EQ(ReadAll(reader), c.expected);
  }
}

TEST(FrameReader, EndsAndFailuresOfTheStream) {
  // The bound is 1000 and still allowed; 0x03E9 is 1001 and is refused from the length alone, with
  // no body sent. An end before any byte of a frame is a plain end, one inside it is a truncation.
  const std::vector<ScriptCase> cases{
      {"end between frames", [](auto& s) { s.Data(Frame(Message(10, 1))); }, {"message 10 1 64", "eof"}},
      {"end inside the length", [](auto& s) { s.Data({0, 0, 0}); }, {"truncated"}},
      {"end inside the body", [](auto& s) { s.Data({0, 0, 0, 20, 1, 2, 3}); }, {"truncated"}},
      {"body time-out", [](auto& s) { s.Data({0, 0, 0, 20, 1}); s.Timeout(); }, {"body timeout"}},
      {"length at the bound", [](auto& s) { s.Data(Frame(Message(1000, 0))); }, {"message 1000 0 " +
                                                                                   std::to_string(std::uint8_t(999 * 7)), "eof"}},
      {"length above the bound", [](auto& s) { s.Data({0, 0, 3, 0xE9}); }, {"too long 1001"}},
      {"huge length", [](auto& s) { s.Data({0xFF, 0xFF, 0xFF, 0xFF}); }, {"too long 4294967295"}},
      {"read error", [](auto& s) { s.Data({0, 0}); s.Error(ECONNRESET); }, {"error " + std::to_string(ECONNRESET)}},
  };
  ExpectScripts(cases, 1000);
}

TEST(FrameReader, EveryWaitInsideAFrameIsBounded) {
  // ReadAll waits for a length without limit and for the rest of a frame at most 1 s at a time.
  const std::vector<ScriptCase> cases{
      {"between frames", [](auto& s) { s.Data(Frame(Message(10, 1))); s.Stall(); },
       {"message 10 1 64", "error " + std::to_string(EDEADLK)}},
      {"inside a small frame", [](auto& s) { s.Data({0, 0, 0, 20, 1}); s.Stall(); }, {"body timeout"}},
      {"at the start of a large frame", [](auto& s) { s.Data({0x00, 0x01, 0x00, 0x00, 1}); s.Stall(); },
       {"body timeout"}},
      {"deep inside a large frame",
       [](auto& s) {
         s.Data(Bytes{0x00, 0x02, 0x00, 0x00});
         s.Data(Bytes(100000, 0x33));
         s.Stall();
       },
       {"body timeout"}},
  };
  ExpectScripts(cases, 1u << 20);
}

TEST(FrameReader, FrameBufferedTellsWhetherTheNextCallNeedsNoRead) {
  // What follows a first frame in the same read, and whether the next frame is then buffered.
  const Bytes second = Frame(Message(10, 2));
  struct Case {
    const char* name;
    Bytes after;
    bool buffered;
  };
  // A frame counts as buffered when the next call can be decided without reading. A length of zero
  // or above the bound is enough for that; otherwise the whole message must be there.
  const Case cases[] = {
      {"nothing", {}, false},
      {"part of a length", {0, 0, 0}, false},
      {"an empty frame", {0, 0, 0, 0}, true},
      {"a length above the bound", {0, 0, 3, 0xE9}, true},
      {"a whole frame", second, true},
      {"a frame without its last byte", Bytes(second.begin(), second.end() - 1), false},
      {"the length of a one-byte message", {0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    Bytes stream = Frame(Message(10, 1));
    stream.insert(stream.end(), c.after.begin(), c.after.end());
    // One step holds both parts, so a single read can bring the second along with the first.
    source.Data(stream);
    FrameReader reader(source, 1000);
    ASSERT_EQ(reader.Next(std::nullopt, 1s).status, Status::kMessage);
    EXPECT_EQ(reader.FrameBuffered(), c.buffered);
    if (c.buffered) {
      const int reads = source.reads;
      const auto next = reader.Next(std::nullopt, 1s);
      EXPECT_NE(next.status, Status::kTruncated);
      // The count of reads has not moved: the answer came from the buffer.
      EXPECT_EQ(source.reads, reads);
    }
  }
}

TEST(FrameReader, MessagesLargerThanTheBufferEndLikeSmallOnes) {
  ScriptedSource late;
  // 65536 bytes are announced and three arrive before the time-out; the second source ends at the
  // same place instead.
  late.Data({0x00, 0x01, 0x00, 0x00, 1, 2, 3});
  late.Timeout();
  FrameReader reader(late, 1u << 20);
  EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"body timeout"}));

  ScriptedSource cut;
  cut.Data({0x00, 0x01, 0x00, 0x00, 1, 2, 3});
  FrameReader reader1(cut, 1u << 20);
  EXPECT_EQ(ReadAll(reader1), (std::vector<std::string>{"truncated"}));

  // Messages shorter than a header are the dispatcher's to judge; the reader hands them on.
  ScriptedSource shortOnes;
  // A message of one byte, 0xAB or 171, which is both first and last, and then one of nine bytes.
  shortOnes.Data({0, 0, 0, 1, 0xAB, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  FrameReader reader2(shortOnes, 1000);
  EXPECT_EQ(ReadAll(reader2), (std::vector<std::string>{"message 1 171 171", "message 9 1 9", "eof"}));
}

TEST(FrameReader, AnAnnouncedLengthIsNotAllocatedBeforeItsBytesCome) {
  // 16 MiB announced, 10 bytes sent: the reader must not need the whole length to report the end.
  ScriptedSource source;
  // The length 0x0100000A is 16 MiB plus 10, exactly the bound given to the reader, so it is
  // accepted and the end comes inside the body.
  source.Data({0x01, 0x00, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FrameReader reader(source, 16u * 1024u * 1024u + 10u);
  const auto o = reader.Next(std::nullopt, 1s);
  EXPECT_EQ(o.status, Status::kTruncated);
  // The outcome still carries the announced length, not the ten bytes that came.
  EXPECT_EQ(o.length, 16u * 1024u * 1024u + 10u);
  // Room for the message grows with what arrives: none of the reads was offered the whole length.
  EXPECT_LT(source.largestRoom, std::size_t(1) << 20);
}

}  // namespace
}  // namespace vorn::hsms
