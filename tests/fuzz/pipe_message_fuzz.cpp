// Fuzz target of the pipe server's message framing, over a real pipe: one server and one connected
// client for the whole run. The first input byte picks the direction; the rest is one message:
// - even: the client sends the bytes as one record. ReadMessage gives the data when the record is
//   a 4-byte little-endian length and exactly that many bytes (nothing for length 0), and otherwise
//   fails naming the fault (a short header, a length above 1 MiB, data of another length); a raw
//   read of the same record gives the bytes as sent.
// - odd: the server writes the bytes as a length-prefixed message, at once and through the queue;
//   the client receives each as the 4-byte length and the bytes, and ReadMessage of what it sends
//   back gives the bytes again.
// Nothing else may happen (no crash, leak or undefined behaviour).

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "helper/pipe/server.hpp"
#include "platform/pipe/pipe_listener.hpp"
#include "platform/pipe/pipe_socket.hpp"
#include "require.hpp"

namespace {

using namespace vorn;
using pipe::Bytes;

struct Link {
  std::string folder;
  std::shared_ptr<pipe::WindowsNamedPipeTransactionServer> server;
  pipe::PipeSocket client;
};

// The server and its client, made on first use; the server's Close at exit removes the socket file.
Link& TheLink() {
  static Link* link = [] {
    auto* l = new Link;
    char folder[] = "/tmp/vorn-pipe-fuzz-XXXXXX";
    Require(::mkdtemp(folder) != nullptr, "temporary folder made");
    l->folder = folder;
    const std::string path = l->folder + "/p";
    auto listener = pipe::PipeListener::Listen(path);
    Require(listener.has_value(), "the pipe listens");
    l->server = std::make_shared<pipe::WindowsNamedPipeTransactionServer>(path, std::move(*listener));
    auto client = pipe::PipeSocket::Connect(path, std::chrono::milliseconds(0));
    Require(client.has_value(), "the client connects");
    l->client = std::move(*client);
    Require(l->client.RaiseBuffers().has_value(), "the client's buffers raised");
    Require(l->server->StartServer().has_value(), "the server takes the client");
    std::atexit([] {
      Link& l = TheLink();
      l.client.Close();
      (void)l.server->Close();
      l.server.reset();
      ::rmdir(l.folder.c_str());
    });
    return l;
  }();
  return *link;
}

std::uint32_t LengthOf(const Bytes& record) {
  return static_cast<std::uint32_t>(record[0]) | static_cast<std::uint32_t>(record[1]) << 8 |
         static_cast<std::uint32_t>(record[2]) << 16 | static_cast<std::uint32_t>(record[3]) << 24;
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

void CheckRead(Link& link, const Bytes& record) {
  Require(link.client.Send(record).has_value(), "the client sends");
  const auto read = link.server->ReadMessage();
  if (record.size() < 4) {
    Require(!read && StartsWith(read.error().Text(), "incomplete length header: got "), "a short header refused");
    return;
  }
  const std::uint32_t length = LengthOf(record);
  if (length == 0) {
    Require(read && read->empty(), "length 0 is an empty message");
  } else if (length > pipe::kMaxPrefixedMessage) {
    Require(!read && read.error().Text() == "message too large: " + std::to_string(length) + " bytes",
            "a length above 1 MiB refused");
  } else if (record.size() - 4 != length) {
    Require(!read && StartsWith(read.error().Text(), "incomplete message data: got "), "a data length refused");
  } else {
    Require(read && *read == Bytes(record.begin() + 4, record.end()), "the message's data");
  }

  if (record.empty()) return;
  Require(link.client.Send(record).has_value(), "the client sends again");
  const auto raw = link.server->ReadRawMessage();
  Require(raw && *raw == record, "a raw read gives the record");
}

Bytes Prefixed(const Bytes& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  Bytes out{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void CheckWrite(Link& link, const Bytes& data) {
  const Bytes expected = Prefixed(data);
  const auto sync = link.server->WriteMessageSync(data);
  Require(sync && *sync == data.size() + 4, "a message written at once");
  Bytes got;
  Require(link.client.Receive(got).has_value() && got == expected, "the client receives the prefixed message");
  Require(link.server->WriteMessage(data).has_value(), "a message queued");
  Require(link.client.Receive(got).has_value() && got == expected, "the client receives the queued message");
  Require(link.client.Send(got).has_value(), "the client sends it back");
  const auto back = link.server->ReadMessage();
  Require(back && *back == data, "the message reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Link& link = TheLink();
  const Bytes rest(data + 1, data + size);
  if ((data[0] & 1) == 0) {
    CheckRead(link, rest);
  } else {
    CheckWrite(link, rest);
  }
  return 0;
}
