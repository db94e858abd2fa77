// Fuzz target of the TOML records. The first input byte picks the mode:
// - even: the rest is TOML text decoded into a record holding every field type (texts, a boolean,
//   an integer, a list of texts, a table, an array of tables). A refusal leaves the record as it
//   was and names the source; a decoded record written back and decoded again into a new record is
//   the same record (its texts are valid UTF-8, so the writer keeps them).
// - odd: the rest is cut into the values of a record (keys, comments and texts of any bytes); its
//   written TOML must decode into a new record holding the same values, invalid UTF-8 replaced.
// Nothing else may happen (no crash, leak or undefined behaviour).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "model/config/toml_record.hpp"
#include "require.hpp"

namespace {

using vorn::config::Decode;
using vorn::config::ToToml;

// The keys of a record are fixed in code; some are not bare keys.
struct Leaf {
  std::string Name;
  std::int64_t Count = 0;
  bool operator==(const Leaf&) const = default;
  template <class V>
  void TomlFields(V& v) {
    v.Field("name", Name, "the leaf's name");
    v.Field("count.of \"it\"", Count);
  }
};

struct Branch {
  std::string Text;
  std::vector<std::string> Words;
  std::vector<Leaf> Leaves;
  bool operator==(const Branch&) const = default;
  template <class V>
  void TomlFields(V& v) {
    v.Field("text", Text);
    v.Field("words", Words, "words\nover lines");
    v.Field("leaves", Leaves, "every leaf");
  }
};

struct Root {
  std::string Host = "127.0.0.1";
  bool On = true;
  std::int64_t Number = 7;
  std::vector<std::string> List{"a"};
  Branch Sub;
  std::vector<Leaf> Items{Leaf{"first", 1}};
  std::vector<Branch> Branches;
  bool operator==(const Root&) const = default;
  template <class V>
  void TomlFields(V& v) {
    v.Field("bindip", Host, "address");
    v.Field("on", On);
    v.Field("Number", Number);
    v.Field("list", List);
    v.Field("sub", Sub, "a table");
    v.Field("items", Items);
    v.Field("branches", Branches);
  }
};

// Hands out the input in pieces: a length byte, then that many bytes (or what is left).
class Pieces {
 public:
  explicit Pieces(std::string_view data) : data_(data) {}
  std::string Text() {
    if (data_.empty()) return {};
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(data_[0]) % 24, data_.size() - 1);
    std::string out(data_.substr(1, n));
    data_.remove_prefix(1 + n);
    return out;
  }
  std::uint8_t Byte() {
    if (data_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(data_[0]);
    data_.remove_prefix(1);
    return b;
  }
  std::int64_t Int() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return static_cast<std::int64_t>(v);
  }
  std::vector<std::string> Words() {
    std::vector<std::string> out(Byte() % 4);
    for (auto& w : out) w = Text();
    return out;
  }
  Leaf MakeLeaf() { return Leaf{Text(), Int()}; }
  std::vector<Leaf> Leaves() {
    std::vector<Leaf> out(Byte() % 3);
    for (auto& l : out) l = MakeLeaf();
    return out;
  }
  Branch MakeBranch() { return Branch{Text(), Words(), Leaves()}; }

 private:
  std::string_view data_;
};

void Clean(std::string& s) { s = vorn::base::ValidUtf8(s); }
void Clean(std::vector<std::string>& list) {
  for (auto& s : list) Clean(s);
}
void Clean(Leaf& l) { Clean(l.Name); }
void Clean(Branch& b) {
  Clean(b.Text);
  Clean(b.Words);
  for (auto& l : b.Leaves) Clean(l);
}

void Clean(Root& r) {
  Clean(r.Host);
  Clean(r.List);
  Clean(r.Sub);
  for (auto& l : r.Items) Clean(l);
  for (auto& b : r.Branches) Clean(b);
}

// The TOML written for `record` decodes into a new record equal to `expected`.
void CheckRoundTrip(const Root& record, const Root& expected) {
  const std::string text = ToToml(record);
  Root back;
  const auto decoded = Decode(text, "written", back);
  if (!decoded) {
    std::fprintf(stderr, "written TOML refused: %s\n--\n%s--\n", decoded.error().Text().c_str(), text.c_str());
    std::abort();
  }
  if (!(back == expected)) {
    std::fprintf(stderr, "written TOML read back differently:\n%s--\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    Root record;
    const Root before = record;
    const auto decoded = Decode(rest, "fuzz.toml", record);
    if (!decoded) {
      Require(record == before);
      Require(decoded.error().Text().rfind("fuzz.toml:", 0) == 0);
      return 0;
    }
    // The texts of a parsed document are valid UTF-8 already.
    Root cleaned = record;
    Clean(cleaned);
    Require(cleaned == record);
    CheckRoundTrip(record, record);
    return 0;
  }
  Pieces p(rest);
  Root record;
  record.Host = p.Text();
  record.On = (p.Byte() & 1) != 0;
  record.Number = p.Int();
  record.List = p.Words();
  record.Sub = p.MakeBranch();
  record.Items = p.Leaves();
  record.Branches.resize(p.Byte() % 3);
  for (auto& b : record.Branches) b = p.MakeBranch();
  Root expected = record;
  Clean(expected);
  CheckRoundTrip(record, expected);
  return 0;
}
