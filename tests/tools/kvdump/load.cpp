// vorn-kvload [--timeout MS] [--hold] [--stall-after N] [--value TEXT] FILE BUCKET COUNT
//
// Opens the store file read-write and, in one update, puts COUNT keys k00000000, k00000001, ... into
// the bucket BUCKET ("/" separates nested buckets; they are made when missing). Each value is TEXT
// when given, else "v" and the key's number. Progress lines on standard output, each flushed:
//   "opened"     once the file is open (after waiting for another process's lock);
//   "stalled"    with --stall-after N, after N puts inside the update: then waits for a line (or the
//                end) of standard input before going on;
//   "committed"  after the update;
//   "holding"    with --hold: then keeps the file open until a line (or the end) of standard input;
//   "closed"     at the end.
// Exit code 0, or 1 with the error on standard error.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "platform/kv/store.hpp"

namespace {

using namespace vorn;

void Say(std::string_view line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

void WaitForInput() {
  std::string line;
  std::getline(std::cin, line);
}

int Usage() {
  std::fputs("usage: vorn-kvload [--timeout MS] [--hold] [--stall-after N] [--value TEXT] FILE BUCKET COUNT\n",
             stderr);
  return 2;
}

int Report(const base::Error& e) {
  fmt::print(stderr, "vorn-kvload: {}\n", e.Text());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::chrono::milliseconds> timeout;
  bool hold = false;
  std::optional<std::uint64_t> stallAfter;
  std::optional<std::string> value;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hold") {
      hold = true;
    } else if ((arg == "--timeout" || arg == "--stall-after") && i + 1 < argc) {
      const auto n = base::ParseUint(argv[++i]);
      if (!n.ok()) return Usage();
      if (arg == "--timeout") {
        timeout = std::chrono::milliseconds(n.value);
      } else {
        stallAfter = n.value;
      }
    } else if (arg == "--value" && i + 1 < argc) {
      value = argv[++i];
    } else {
      args.emplace_back(arg);
    }
  }
  if (args.size() != 3) return Usage();
  const auto count = base::ParseUint(args[2]);
  if (!count.ok()) return Usage();
  std::vector<std::string> path;
  for (std::size_t start = 0;;) {
    const auto slash = args[1].find('/', start);
    path.push_back(args[1].substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  auto store = kv::Open(args[0], 0644, timeout);
  if (!store) return Report(store.error());
  Say("opened");
  const auto s = store->Update([&](kv::Tx& tx) -> base::Status {
    auto b = tx.CreateBucketIfNotExists(path[0]);
    for (std::size_t i = 1; b && i < path.size(); ++i) b = b->CreateBucketIfNotExists(path[i]);
    if (!b) return base::Fail(b.error());
    for (std::uint64_t i = 0; i < count.value; ++i) {
      if (stallAfter && i == *stallAfter) {
        Say("stalled");
        WaitForInput();
      }
      if (auto p = b->Put(fmt::format("k{:08d}", i), value ? *value : fmt::format("v{}", i)); !p) return p;
    }
    return base::Ok();
  });
  if (!s) return Report(s.error());
  Say("committed");
  if (hold) {
    Say("holding");
    WaitForInput();
  }
  if (auto c = store->Close(); !c) return Report(c.error());
  Say("closed");
  return 0;
}
