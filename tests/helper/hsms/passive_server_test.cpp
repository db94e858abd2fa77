#include "helper/hsms/passive_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "base/worker_pool.hpp"
#include "helper/hsms/stream_handler.hpp"
#include "link_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Header;
using testing::Host;

const std::string kLinktestRsp = "0000000AFFFF0000000600000001";

class Server : public ::testing::Test {
 protected:
  void SetUp() override { StreamHandlers().Clear(); }
  void TearDown() override {
    server.reset();
    StreamHandlers().Clear();
  }

  // Starts the server on a free port, with `hook` as its application hook when one is given.
  void Start(PassiveOptions options = {}, PipeHandlerFunc hook = nullptr) {
    options.logger = log.Logger();
    Config config;
    config.Address = "127.0.0.1";
    config.Port = 0;
    auto made = NewPassive(&config, nullptr, std::move(options));
    ASSERT_TRUE(made) << made.error().Text();
    server = std::move(*made);
    if (hook) server->PipeHandler = std::move(hook);
    ASSERT_TRUE(server->Start());
    port = server->ListenPort();
    ASSERT_GT(port, 0);
  }

  // A host whose Linktest is answered: the link is served.
  static bool Served(const Host& host) {
    host.Send(Header(0xFFFF, 0, 0, 5, 1));
    auto frame = host.ReadFrame();
    return frame && base::HexUpper(*frame) == kLinktestRsp;
  }

  void WaitForConnections(int n) {
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while (server->GetActiveConnections() != n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(server->GetActiveConnections(), n);
  }

  testing::TestLog log;
  std::unique_ptr<Pasive> server;
  int port = 0;
};

TEST_F(Server, StartsListensAndServesSeveralHostsAtOnce) {
  Start();
  auto started = log.Find("HSMS Server started on 127.0.0.1:0");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["address"], "127.0.0.1:0");

  Host first = Host::Connect(port);
  Host second = Host::Connect(port);
  EXPECT_TRUE(Served(first));
  EXPECT_TRUE(Served(second));
  EXPECT_TRUE(Served(first));
  WaitForConnections(2);
  EXPECT_TRUE(log.WaitForPrefix("[CONNECTED]127.0.0.1:"));
}

TEST_F(Server, AnAcceptedHostsMachineIsEnabledAndFollowsItsSelect) {
  Start();
  Host host = Host::Connect(port);
  EXPECT_TRUE(log.WaitFor("[STATE] DISABLED -> ENABLED"));
  host.Send(Header(0xFFFF, 0, 0, 1, 1));
  auto frame = host.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(base::HexUpper(*frame), "0000000AFFFF0000000200000001");
  EXPECT_TRUE(log.WaitFor("[STATE] WAIT_CRA -> COMMUNICATING"));
}

TEST_F(Server, RequestsSentTogetherGetEveryReplyInOrder) {
  Start();
  Host host = Host::Connect(port);
  constexpr std::uint32_t kRequests = 21;  // more than one batch of held replies
  Bytes all;
  for (std::uint32_t i = 1; i <= kRequests; ++i) {
    const Bytes frame = Host::Frame(Header(0xFFFF, 0, 0, 5, i));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  host.SendRaw(all);
  for (std::uint32_t i = 1; i <= kRequests; ++i) {
    auto frame = host.ReadFrame();
    ASSERT_TRUE(frame) << "reply " << i;
    EXPECT_EQ(*frame, Host::Frame(Header(0xFFFF, 0, 0, 6, i)));
  }
  // Every request's lines, held while its batch was handled, are in the log in request order.
  ASSERT_TRUE(log.WaitFor("[SEND] Linktest.rsp, SystemBytes=\"00000015\""));
  std::vector<std::string> expected;
  for (std::uint32_t i = 1; i <= kRequests; ++i) {
    const std::string bytes = base::HexUpper(Bytes{0, 0, 0, static_cast<std::uint8_t>(i)});
    expected.push_back("[RECV] Linktest.req, SystemBytes=\"" + bytes + "\"");
    expected.push_back("[RECV] Linktest.req, SystemBytes=\"" + bytes + "\"");
    expected.push_back("[SEND] Linktest.rsp, SystemBytes=\"" + bytes + "\"");
  }
  std::vector<std::string> logged;
  for (const std::string& m : log.Messages()) {
    if (m.starts_with("[RECV] Linktest") || m.starts_with("[SEND] Linktest")) logged.push_back(m);
  }
  EXPECT_EQ(logged, expected);
  EXPECT_TRUE(Served(host));
}

TEST_F(Server, HostThatStopsReadingEndsTheLink) {
  PassiveOptions options;
  options.frameGap = 1s;
  Start(options);
  // A small receive buffer, set before the connect so that the window offered from the start is
  // small: far fewer replies then fill the buffers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = testing::LoopbackAddress(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  Host host(fd);
  ASSERT_TRUE(Served(host));
  WaitForConnections(1);
  // The host sends Linktest requests and reads none of the replies, until the server's buffers are
  // full and its reader waits to write; the requests themselves never wait for room.
  Bytes batch;
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    const Bytes frame = Host::Frame(Header(0xFFFF, 0, 0, 5, i));
    batch.insert(batch.end(), frame.begin(), frame.end());
  }
  // The buffers fill at the pace the server handles the requests (hundreds of thousands of replies
  // and their log lines), which a loaded machine or a sanitizer build makes many times slower; the
  // bound only ends a run whose link never ends.
  const auto until = std::chrono::steady_clock::now() + 30 * testing::kWait;
  while (server->GetActiveConnections() != 0 && std::chrono::steady_clock::now() < until) {
    (void)::send(host.fd(), batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(server->GetActiveConnections(), 0) << "the link to a host that does not read never ended";
  // Hundreds of thousands of lines were written: only those that can be the ones looked for are
  // parsed.
  const auto linesBy = std::chrono::steady_clock::now() + testing::kWait;
  bool disconnected = false;
  while (!disconnected && std::chrono::steady_clock::now() < linesBy) {
    for (const auto& line : log.LinesHolding("[DISCONNECTED]127.0.0.1:")) {
      disconnected = disconnected || line.value("message", "").starts_with("[DISCONNECTED]127.0.0.1:");
    }
    if (!disconnected) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(disconnected);
  bool timedOut = false;
  for (const auto& line : log.LinesHolding(": i/o timeout")) {
    timedOut = timedOut || line.dump().find(": i/o timeout") != std::string::npos;
  }
  EXPECT_TRUE(timedOut);
}

TEST_F(Server, RepliesHeldForRequestsBeforeAFrameThatEndsTheLinkStillGoOut) {
  Start();
  Host host = Host::Connect(port);
  Bytes all;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const Bytes frame = Host::Frame(Header(0xFFFF, 0, 0, 5, i));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  all.insert(all.end(), {0xFF, 0xFF, 0xFF, 0xFF});  // a length beyond the bound ends the link
  host.SendRaw(all);
  for (std::uint32_t i = 1; i <= 3; ++i) {
    auto frame = host.ReadFrame();
    ASSERT_TRUE(frame) << "reply " << i;
    EXPECT_EQ(*frame, Host::Frame(Header(0xFFFF, 0, 0, 6, i)));
  }
  EXPECT_TRUE(host.WaitClosed());
}

TEST_F(Server, RepliesHeldForRequestsBeforeAnEmptyFrameOrASeparateStillGoOut) {
  // The request and the frame after it arrive together, so the reply is held while that frame is read.
  struct Case {
    const char* name;
    Bytes after;
    bool closes;
  };
  const std::vector<Case> cases{
      {"zero length", {0, 0, 0, 0}, false},
      {"two zero lengths", {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"separate", Host::Frame(Header(0xFFFF, 0, 0, 9, 2)), true},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host = Host::Connect(port);
    Bytes all = Host::Frame(Header(0xFFFF, 0, 0, 5, 1));
    all.insert(all.end(), c.after.begin(), c.after.end());
    host.SendRaw(all);
    auto frame = host.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(base::HexUpper(*frame), kLinktestRsp);
    if (c.closes) {
      EXPECT_TRUE(host.WaitClosed());
    } else {
      EXPECT_TRUE(Served(host));
    }
  }
}

TEST_F(Server, RepliesHeldBeforeAMessageForTheApplicationGoOutBeforeItIsOffered) {
  // The application answers only once the host has had the reply to the request before, or gives up.
  std::promise<void> replyRead;
  std::shared_future<void> read = replyRead.get_future().share();
  Start({}, [read](std::span<const std::uint8_t>) -> base::Result<Bytes> {
    read.wait_for(testing::kWait);
    return Bytes{};
  });
  Host host = Host::Connect(port);
  // The request and the message for the application arrive together, so the reply is held first.
  Bytes all = Host::Frame(Header(0xFFFF, 0, 0, 5, 1));
  const Bytes offered = Host::Frame(Header(0, 0x81, 1, 0, 2));
  all.insert(all.end(), offered.begin(), offered.end());
  host.SendRaw(all);
  auto frame = host.ReadFrame();
  replyRead.set_value();
  ASSERT_TRUE(frame) << "the reply waited for the application";
  EXPECT_EQ(base::HexUpper(*frame), kLinktestRsp);
  EXPECT_TRUE(Served(host));
}

std::atomic<int> dataMessagesHandled{0};

void CountingDispatcher(Connection&, std::uint16_t, std::uint8_t, std::uint8_t, std::span<const std::uint8_t, 4>,
                        std::span<const std::uint8_t>) {
  ++dataMessagesHandled;
}

TEST_F(Server, NothingThatArrivedAfterASeparateIsHandled) {
  // The frames after the Separate.req arrive with it and are already read when it ends the link.
  dataMessagesHandled = 0;
  StreamHandlers().Set(1, CountingDispatcher);
  Start();
  Host host = Host::Connect(port);
  Bytes all = Host::Frame(Header(0xFFFF, 0, 0, 5, 1));
  for (const Bytes& after : {Host::Frame(Header(0xFFFF, 0, 0, 9, 2)), Host::Frame(Header(1, 0x81, 1, 0, 3)),
                             Host::Frame(Header(1, 0x81, 15, 0, 4)), Host::Frame(Header(0xFFFF, 0, 0, 5, 5))}) {
    all.insert(all.end(), after.begin(), after.end());
  }
  host.SendRaw(all);
  auto frame = host.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(base::HexUpper(*frame), kLinktestRsp);
  EXPECT_TRUE(host.WaitClosed());
  ASSERT_TRUE(log.WaitForPrefix("[DISCONNECTED]"));
  EXPECT_EQ(dataMessagesHandled.load(), 0);
  EXPECT_FALSE(log.Find("[RECV] Linktest.req, SystemBytes=\"00000005\""));
  const std::vector<std::string> messages = log.Messages();
  const auto closedRead = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("[ERROR] read tcp", 0) == 0 && m.find(": use of closed network connection") != std::string::npos;
  });
  EXPECT_NE(closedRead, messages.end());
}

TEST_F(Server, AnAddressInUseFailsTheStart) {
  Start();
  Config config;
  config.Address = "127.0.0.1";
  config.Port = port;
  PassiveOptions options;
  options.logger = log.Logger();
  auto other = NewPassive(&config, nullptr, options);
  ASSERT_TRUE(other);
  auto started = (*other)->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "failed to start server: listen tcp 127.0.0.1:" + std::to_string(port) +
                                        ": bind: Address already in use");
}

TEST_F(Server, ASecondStartFailsAndTheFirstListenerGoesOnServing) {
  Start();
  auto again = server->Start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "failed to start server: server already started");
  EXPECT_EQ(server->ListenPort(), port);
  Host host = Host::Connect(port);
  EXPECT_TRUE(Served(host));
}

TEST_F(Server, AHostThatCameWhileDescriptorsRanOutIsServedOnceTheyAreBack) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need spare file descriptors (they probe memory through a pipe) and
  // report false faults once none is left.
  GTEST_SKIP() << "needs every file descriptor, which the sanitizer run cannot give up";
#endif
  Start();
  // The log is read through a descriptor opened beforehand: no new one can be opened meanwhile.
  const int logFd = ::open(log.Logger()->CurrentPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(logFd, 0);
  auto logged = [&](std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while (std::chrono::steady_clock::now() < until) {
      std::string all;
      char buffer[4096];
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(logFd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
        at += n;
      }
      if (all.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  // The log's start-up purge lists its folder on the shared pool: a descriptor it holds for a moment
  // would be taken for one in lasting use, and freed below the limit it lets the accept through.
  base::WorkerPool::Shared().WaitIdle();
  const int hostFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(hostFd, 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowestFree);  // the accepted socket finds no descriptor
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const sockaddr_in address = testing::LoopbackAddress(port);
  const int connected = ::connect(hostFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool refused = logged("Failed to accept connection");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ::close(logFd);
  ASSERT_EQ(connected, 0) << std::strerror(errno);
  ASSERT_TRUE(refused);

  Host host(hostFd);
  EXPECT_TRUE(Served(host));  // the accept was tried again, not given up
  const auto line = log.Find("Failed to accept connection");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["level"], "error");
  // Named by the server's address text (the configured port, here 0) and the cause.
  EXPECT_EQ((*line)["error"], "accept tcp 127.0.0.1:0: Too many open files");
  WaitForConnections(1);
}

TEST_F(Server, OddFramesAreSkippedOrLoggedAndTheLinkStaysOpen) {
  Start();
  Host host = Host::Connect(port);
  host.SendRaw({0, 0, 0, 0});                        // zero length
  host.SendRaw(Host::Frame({1, 2, 3, 4, 5, 6, 7, 8, 9}));  // 9 bytes: no header
  Bytes pieces = Host::Frame(Header(0xFFFF, 0, 0, 5, 1));
  for (std::uint8_t b : pieces) host.SendRaw({b});  // one byte per segment
  auto frame = host.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(base::HexUpper(*frame), kLinktestRsp);
  auto line = log.Find("Invalid HSMS message length");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["length"], 9);
  EXPECT_TRUE(Served(host));
}

TEST_F(Server, EachBrokenLinkEndsAloneWithItsLine) {
  PassiveOptions options;
  options.frameGap = 50ms;
  Start(options);
  Host healthy = Host::Connect(port);
  ASSERT_TRUE(Served(healthy));

  struct Case {
    const char* name;
    std::function<void(Host&)> act;
    std::string line;
    std::string level;
  };
  const std::vector<Case> cases{
      {"length above the bound", [](Host& h) { h.SendRaw({0x01, 0x00, 0x00, 0x0B}); },
       "[ERROR] frame length 16777227 exceeds the limit of 16777226 bytes", "error"},
      {"huge length", [](Host& h) { h.SendRaw({0xFF, 0xFF, 0xFF, 0xFF}); },
       "[ERROR] frame length 4294967295 exceeds the limit of 16777226 bytes", "error"},
      {"stops mid-frame", [](Host& h) { h.SendRaw({0, 0, 0, 20, 1, 2, 3}); }, "[ERROR] read tcp 127.0.0.1:",
       "error"},
      {"vanishes", [](Host& h) { h = Host(); }, "[ERROR] EOF", "info"},
      {"vanishes mid-frame", [](Host& h) { h.SendRaw({0, 0, 0, 20, 1}); h = Host(); }, "[ERROR] unexpected EOF",
       "info"},
      {"separates", [](Host& h) { h.Send(Header(0xFFFF, 0, 0, 9, 2)); }, "[ERROR] read tcp 127.0.0.1:", "error"},
      // A reset is a read failure of its own: an error naming the link, not the end of the stream.
      {"resets",
       [](Host& h) { h.Reset(); },
       "[ERROR] read tcp 127.0.0.1:", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestLog caseLog;
    PassiveOptions caseOptions = options;
    caseOptions.logger = caseLog.Logger();
    Config config;
    config.Address = "127.0.0.1";
    auto made = NewPassive(&config, nullptr, caseOptions);
    ASSERT_TRUE(made);
    ASSERT_TRUE((*made)->Start());
    Host host = Host::Connect((*made)->ListenPort());
    ASSERT_TRUE(Served(host));
    c.act(host);
    auto line = caseLog.WaitForPrefix(c.line);
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["level"], c.level) << (*line)["message"];
    ASSERT_TRUE(caseLog.WaitForPrefix("[DISCONNECTED]127.0.0.1:"));
    if (host.fd() >= 0) {
      EXPECT_TRUE(host.WaitClosed());
    }
    const auto until = std::chrono::steady_clock::now() + testing::kWait;
    while ((*made)->GetActiveConnections() != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ((*made)->GetActiveConnections(), 0);
  }
  EXPECT_TRUE(Served(healthy));
}

TEST_F(Server, ReadFailureTextsNameTheLinkAndTheCause) {
  PassiveOptions options;
  options.frameGap = 50ms;
  Start(options);
  Host midFrame = Host::Connect(port);
  ASSERT_TRUE(Served(midFrame));
  midFrame.SendRaw({0, 0, 0, 20, 1, 2, 3});
  auto line = log.WaitForPrefix("[ERROR] read tcp");
  ASSERT_TRUE(line);
  const std::string text = (*line)["message"];
  EXPECT_NE(text.find("->127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find(": frame of 20 bytes incomplete after 50ms"), std::string::npos) << text;

  Host separating = Host::Connect(port);
  ASSERT_TRUE(Served(separating));
  separating.Send(Header(0xFFFF, 0, 0, 9, 2));
  ASSERT_TRUE(separating.WaitClosed());
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < until) {
    for (const std::string& m : log.Messages()) {
      found = found || (m.rfind("[ERROR] read tcp", 0) == 0 && m.find(": use of closed network connection") != std::string::npos);
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(found);
}

TEST_F(Server, ASilentHostIsDroppedOnceTheIdleLimitHasPassed) {
  PassiveOptions options;
  options.readDeadline = 20ms;
  options.idleLimit = 100ms;
  Start(options);
  Host quiet = Host::Connect(port);
  auto line = log.WaitForPrefix("[ERROR] read tcp 127.0.0.1:");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["level"], "info");
  EXPECT_NE(std::string((*line)["message"]).find(": i/o timeout"), std::string::npos);
  EXPECT_TRUE(quiet.WaitClosed());
}

TEST_F(Server, AHostThatKeepsTalkingIsKeptPastTheIdleLimit) {
  PassiveOptions options;
  options.readDeadline = 20ms;
  options.idleLimit = 1s;
  Start(options);
  Host host = Host::Connect(port);
  // Pauses longer than the read deadline and far shorter than the idle limit, for three idle limits.
  const auto until = std::chrono::steady_clock::now() + 3 * options.idleLimit;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(Served(host));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(Served(host));
  EXPECT_EQ(server->GetActiveConnections(), 1);
}

void Throwing(Connection&, std::uint16_t, std::uint8_t, std::uint8_t, std::span<const std::uint8_t, 4>,
              std::span<const std::uint8_t>) {
  throw std::runtime_error("boom");
}

TEST_F(Server, AFailureWhileHandlingEndsThatLinkOnly) {
  StreamHandlers().Set(1, Throwing);
  Start();
  Host healthy = Host::Connect(port);
  ASSERT_TRUE(Served(healthy));
  Host failing = Host::Connect(port);
  failing.Send(Header(0, 0x01, 1, 0, 9));
  EXPECT_TRUE(log.WaitFor("[RECOVER] boom"));
  EXPECT_TRUE(failing.WaitClosed());
  EXPECT_TRUE(Served(healthy));
}

TEST_F(Server, StopEndsTheAcceptTaskAndCloseEndsTheLinks) {
  Start();
  Host host = Host::Connect(port);
  ASSERT_TRUE(Served(host));
  ASSERT_TRUE(server->Stop());
  auto failed = log.Find("Failed to accept connection");
  ASSERT_TRUE(failed);
  EXPECT_NE(std::string((*failed)["error"]).find("use of closed network connection"), std::string::npos);
  EXPECT_EQ(log.Count("Failed to accept connection"), 1u);
  EXPECT_TRUE(server->Stop());  // again: nothing to close

  server->Close();
  EXPECT_TRUE(host.WaitClosed());
  WaitForConnections(0);
}

TEST_F(Server, StopEndsTheAcceptTaskWithOneLineWhereverItWas) {
  // Stop right after a host came in (the accept task may still be busy with it) or while it waits.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = log.Count("Failed to accept connection");
    Start();
    Host host;
    if (round % 2 == 0) host = Host::Connect(port);
    ASSERT_TRUE(server->Stop());
    EXPECT_EQ(log.Count("Failed to accept connection"), before + 1);
    server.reset();
  }
}

TEST_F(Server, AStopDuringTheStartAlwaysEndsTheAcceptTask) {
  // A Stop from another task may come at any moment of Start; the server must still be destroyable
  // (an accept task left unjoined would end the process).
  Config config;
  config.Address = "127.0.0.1";
  config.Port = 0;
  for (int round = 0; round < 200; ++round) {
    PassiveOptions options;
    options.logger = log.Logger();
    auto made = NewPassive(&config, nullptr, std::move(options));
    ASSERT_TRUE(made) << made.error().Text();
    std::unique_ptr<Pasive> racing = std::move(*made);
    std::thread stopper([&] {
      if (round % 2) std::this_thread::yield();
      (void)racing->Stop();
    });
    (void)racing->Start();
    stopper.join();
    ASSERT_TRUE(racing->Stop());
    racing.reset();
  }
}

// An application hook whose copies are counted. A copy that goes on another thread than the test's
// takes a while to go, as the end of a connection and its tasks can.
struct CountedHook {
  struct Copies {
    std::atomic<int> live{0};
    std::thread::id owner = std::this_thread::get_id();
  };
  explicit CountedHook(std::shared_ptr<Copies> c) : copies(std::move(c)) { ++copies->live; }
  CountedHook(const CountedHook& other) : copies(other.copies) { ++copies->live; }
  CountedHook& operator=(const CountedHook&) = delete;
  ~CountedHook() {
    if (std::this_thread::get_id() != copies->owner) std::this_thread::sleep_for(100ms);
    --copies->live;
  }
  base::Result<std::vector<std::uint8_t>> operator()(std::span<const std::uint8_t>) const {
    return std::vector<std::uint8_t>();
  }
  std::shared_ptr<Copies> copies;
};

TEST_F(Server, DestroyingTheServerWaitsUntilEveryConnectionHasGone) {
  auto copies = std::make_shared<CountedHook::Copies>();
  Start({}, CountedHook(copies));
  std::vector<Host> hosts;
  for (int i = 0; i < 3; ++i) {
    hosts.push_back(Host::Connect(port));
    ASSERT_TRUE(Served(hosts.back()));
  }
  WaitForConnections(3);
  // Each connection holds a copy of the hook; none may outlive the server's destruction.
  server.reset();
  EXPECT_EQ(copies->live.load(), 0);
}

}  // namespace
}  // namespace vorn::hsms
