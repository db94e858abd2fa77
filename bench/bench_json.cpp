// JSON writing against a plain memcpy of the same output bytes, measured in the same run: one log
// record written field by field, a record built as a Value, and a list of strings. The target is to
// stay within 3 times the copy.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/value.hpp"
#include "ratio_reporter.hpp"

namespace {

using vorn::base::JsonWriter;
using vorn::base::Value;

// Appends one record to `out` without clearing it, so a caller that reuses the buffer has to empty
// it first. The fields must stay the same, and in the same order, as in RecordValue and
// BM_RecordNlohmannDump, because main compares their times as equal work.
void WriteRecord(std::string& out) {
  JsonWriter w(out);
  w.BeginObject()
      .Key("level").String("info")
      .Key("timestamp").String("2025-03-04T09:15:02.123+0900")
      .Key("message").String("[RECV] S6F11 W SystemBytes=0000A1B2 <L [3] <U4 1001> <A \"LOT-42\">>")
      .Key("stream").Int(6)
      .Key("function").Int(11)
      .Key("system").Uint(41394)
      .Key("wbit").Bool(true)
      .Key("elapsed").Float(0.0125)
      .EndObject();
  benchmark::DoNotOptimize(w.Close());
}

// Holds the record in a function-local static, so the tree is built on the first call and later
// iterations measure only the walk over it. The system bytes are an explicit uint32_t to keep them
// unsigned, like the Uint call in WriteRecord; 41394 is the 0000A1B2 shown in the message text.
const Value& RecordValue() {
  static const Value v = Value::Record({{"level", "info"},
                                        {"timestamp", "2025-03-04T09:15:02.123+0900"},
                                        {"message", "[RECV] S6F11 W SystemBytes=0000A1B2 <L [3] <U4 1001> <A \"LOT-42\">>"},
                                        {"stream", 6},
                                        {"function", 11},
                                        {"system", std::uint32_t{41394}},
                                        {"wbit", true},
                                        {"elapsed", 0.0125}});
  return v;
}

const std::vector<std::string>& Strings() {
  static const std::vector<std::string> s = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 64; ++i) v.push_back("EQUIPMENT.POINT." + std::to_string(i) + ".value-of-the-point");
    // The 64 strings before this one need no escaping. This last one brings in a tab, quotes, < >
    // & and a two-byte UTF-8 character, so the list of 65 also takes the writer through its
    // special cases.
    v.push_back("tab\there \"quoted\" <tag> & caf\xc3\xa9");
    return v;
  }();
  return s;
}

void WriteStrings(std::string& out) {
  JsonWriter w(out);
  w.BeginArray();
  for (const auto& s : Strings()) w.String(s);
  w.EndArray();
  benchmark::DoNotOptimize(w.Close());
}

// A second reference: the parsing library's own writer dumping a prebuilt document of the same
// record (it does not escape < > &, so its text differs in those bytes).
void BM_RecordNlohmannDump(benchmark::State& state) {
  // The ordered variant keeps insertion order, whereas plain nlohmann::json would sort the keys
  // and give a different text.
  nlohmann::ordered_json j;
  j["level"] = "info";
  j["timestamp"] = "2025-03-04T09:15:02.123+0900";
  j["message"] = "[RECV] S6F11 W SystemBytes=0000A1B2 <L [3] <U4 1001> <A \"LOT-42\">>";
  j["stream"] = 6;
  j["function"] = 11;
  j["system"] = 41394u;
  j["wbit"] = true;
  j["elapsed"] = 0.0125;
  std::string out;
  for (auto _ : state) {
    out = j.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_RecordNlohmannDump);

// The same bytes copied into a reused buffer.
void CopyBench(benchmark::State& state, const std::string& bytes) {
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as observed, so it cannot drop or merge the memcpy
    // calls across iterations.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// Runs the writer once, before the timed loop, to get the exact bytes that CopyBench then copies.
// The reference therefore follows any change in the record or the list.
std::string Expected(void (*write)(std::string&)) {
  std::string s;
  write(s);
  return s;
}

void BM_RecordWriter(benchmark::State& state) {
  std::string out;
  // Reserved up front, and clear() keeps the capacity, so the loop measures formatting and not
  // buffer growth. The record fits well within 512 bytes.
  out.reserve(512);
  for (auto _ : state) {
    out.clear();
    WriteRecord(out);
    benchmark::DoNotOptimize(out.data());
  }
  // `out` still holds the last iteration's text here, and each iteration writes the same length,
  // so its size times the iterations is the total.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_RecordWriter);

void BM_RecordValue(benchmark::State& state) {
  std::string out;
  out.reserve(512);
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(vorn::base::AppendJson(out, RecordValue()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_RecordValue);

void BM_RecordMemcpy(benchmark::State& state) { CopyBench(state, Expected(WriteRecord)); }
BENCHMARK(BM_RecordMemcpy);

void BM_StringListWriter(benchmark::State& state) {
  std::string out;
  out.reserve(8192);
  for (auto _ : state) {
    out.clear();
    WriteStrings(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_StringListWriter);

void BM_StringListMemcpy(benchmark::State& state) { CopyBench(state, Expected(WriteStrings)); }
BENCHMARK(BM_StringListMemcpy);

}  // namespace

int main(int argc, char** argv) {
  vorn::bench::RatioReporter reporter;
  if (!vorn::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // These names must match the registered functions exactly. They have no /real_time suffix
  // because nothing here is registered with UseRealTime.
  reporter.PrintRatio("BM_RecordWriter", "BM_RecordMemcpy", 3.0);
  reporter.PrintRatio("BM_RecordValue", "BM_RecordMemcpy", 3.0);
  reporter.PrintRatio("BM_StringListWriter", "BM_StringListMemcpy", 3.0);
  // Here the base is the library's dump and not a copy, so this line reads as our time relative to
  // another serializer.
  reporter.PrintRatio("BM_RecordWriter", "BM_RecordNlohmannDump", 3.0);
  return 0;
}
