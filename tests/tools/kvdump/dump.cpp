// vorn-kvdump [--timeout MS] FILE
//
// Prints every value of a store file as one line "bucket/path<TAB>key<TAB>value": the names of the
// buckets from the top level down joined by "/", in the byte order of names and keys. Bytes that are
// not printable (control bytes, bytes outside valid UTF-8, C1 controls) are written as \xHH.
// The file is opened read-only; the wait for another process is bounded by --timeout (default
// 10000 ms). Exit code 0, or 1 with the error on standard error.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "platform/kv/store.hpp"

namespace {

using namespace vorn;

std::string Escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      bytes.remove_prefix(1);
      continue;
    }
    const auto r = base::DecodeRune(bytes);
    const bool valid = c >= 0x80 && (r.rune != 0xFFFD || bytes.substr(0, 3) == "\xEF\xBF\xBD");
    if (valid && r.rune >= 0xA0) {
      out.append(bytes.substr(0, r.size));
      bytes.remove_prefix(r.size);
      continue;
    }
    const std::size_t n = valid ? r.size : 1;
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
    bytes.remove_prefix(n);
  }
  return out;
}

base::Status Walk(const kv::Bucket& bucket, const std::string& path) {
  auto c = bucket.Cursor();
  for (auto e = c.First(); e; e = c.Next()) {
    if (e->bucket) {
      if (auto s = Walk(*c.CurrentBucket(), path + "/" + Escape(e->key)); !s) return s;
    } else {
      fmt::print("{}\t{}\t{}\n", path, Escape(e->key), Escape(e->value));
    }
  }
  return c.Check();
}

int Usage() {
  std::fputs("usage: vorn-kvdump [--timeout MS] FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds timeout{10000};
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--timeout" && i + 1 < argc) {
      const auto ms = base::ParseUint(argv[++i]);
      if (!ms.ok()) return Usage();
      timeout = std::chrono::milliseconds(ms.value);
    } else if (file.empty() && !arg.starts_with("--")) {
      file = arg;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();

  auto store = kv::Open(file, 0644, timeout, true);
  if (!store) {
    fmt::print(stderr, "vorn-kvdump: {}\n", store.error().Text());
    return 1;
  }
  const auto s = store->View([](kv::Tx& tx) -> base::Status {
    auto c = tx.Cursor();
    for (auto e = c.First(); e; e = c.Next()) {
      if (auto b = c.CurrentBucket()) {
        if (auto w = Walk(*b, Escape(e->key)); !w) return w;
      }
    }
    return c.Check();
  });
  std::fflush(stdout);
  if (!s) {
    fmt::print(stderr, "vorn-kvdump: {}\n", s.error().Text());
    return 1;
  }
  return 0;
}
