/*
 * Pins both directions between an address and its text, including the values that malformed text
 * falls back to instead of failing.
 */
#include "model/config/ip4v.hpp"

#include <gtest/gtest.h>

namespace vorn::config {
namespace {

TEST(IP4V, Text) {
  struct Case {
    IP4V address;
    const char* text;
  };
  const Case cases[] = {
      {{"", 5001}, "0.0.0.0:5001"},
      {{"127.0.0.1", 0}, "127.0.0.1:*"},
      {{"", 0}, "0.0.0.0:*"},
      {{"10.0.0.5", 1883}, "10.0.0.5:1883"},
      {{"h", -1}, "h:-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.address.Text(), c.text);
}

TEST(IP4V, NewFromText) {
  struct Case {
    const char* text;
    IP4V address;
  };
  // The second part is the port and later parts are dropped; an unreadable or too large port
  // becomes 0.
  const Case cases[] = {
      {"0.0.0.0:1883", {"0.0.0.0", 1883}},
      {"host:abc", {"host", 0}},
      {"a:1:2", {"a", 1}},
      {":8080", {"", 8080}},
      {"host:", {"host", 0}},
      {"host: 80", {"host", 0}},
      {"host:+80", {"host", 80}},
      {"host:99999999999999999999", {"host", 0}},
      {"nocolon", {"nocolon", 0}},
      {"", {"", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(NewIP4V(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace vorn::config
