/*
 * Registers counters, gauges and histograms in a registry, updates them and compares the text it
 * renders with the expected lines. Each test makes its own Registry, so names and counts don't
 * leak between tests. A family is found by its name, With picks one of its series by label values,
 * the series is updated, and Exposition then renders what has been gathered. The expected texts
 * also fix the order, by family name and not by registration.
 */
#include "base/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace vorn::base {
namespace {

TEST(Metrics, ExpositionText) {
  Registry r;
  // Labels are declared as method, endpoint, status but come out as endpoint, method, status, so
  // the output sorts label names while With still takes values in declared order.
  CounterVec& requests = r.Counter("http_requests_total", "Total number of HTTP requests", {"method", "endpoint", "status"});
  requests.With({"GET", "/b", "200"}).Inc();
  requests.With({"GET", "/b", "200"}).Add(1);
  // The quote and the backslash in this label value are both escaped in the output.
  requests.With({"POST", "/a\"q\\", "500"}).Inc();
  // With has already created the series when Add drops the value, which is why the PUT line is
  // still shown, at 0.
  requests.With({"PUT", "/c", "200"}).Add(-5);  // ignored: counters only go up
  requests.With({"PUT", "/c", "200"}).Add(std::nan(""));  // ignored too
  r.Gauge("active_connections", "Number of active connections");  // no labels: shown as 0
  // A labelled family without a series is left out entirely, even its HELP and TYPE lines.
  r.Gauge("websocket_connections", "Number of active WebSocket connections", {"endpoint"});  // no series yet
  GaugeVec& open = r.Gauge("open_files", "Open\n\"files\" \\ now", {"kind"});
  open.With({"log"}).Inc();
  open.With({"log"}).Inc();
  open.With({"log"}).Dec();
  open.With({"tmp"}).Inc();
  // Set replaces the 1 left by Inc, so the later Sub gives 5 - 1.5 = 3.5.
  open.With({"tmp"}).Set(5);
  open.With({"tmp"}).Sub(1.5);
  HistogramVec& duration = r.Histogram("request_seconds", "Request time", {"endpoint"}, {1, 0.5});
  // Bounds are inclusive and buckets cumulative: 0.25 and 0.5 make le="0.5" 2, nothing lies
  // between 0.5 and 1 so le="1" stays 2, and 4.0 is counted only in +Inf, giving 3.
  for (double v : {0.25, 0.5, 4.0}) duration.With({"/a"}).Observe(v);
  r.Histogram("queue_seconds", "Queue time", {"queue"});  // no series yet

  EXPECT_EQ(r.Exposition(),
            "# HELP active_connections Number of active connections\n"
            "# TYPE active_connections gauge\n"
            "active_connections 0\n"
            "# HELP http_requests_total Total number of HTTP requests\n"
            "# TYPE http_requests_total counter\n"
            "http_requests_total{endpoint=\"/a\\\"q\\\\\",method=\"POST\",status=\"500\"} 1\n"
            "http_requests_total{endpoint=\"/b\",method=\"GET\",status=\"200\"} 2\n"
            "http_requests_total{endpoint=\"/c\",method=\"PUT\",status=\"200\"} 0\n"
            "# HELP open_files Open\\n\"files\" \\\\ now\n"  // quotes stay as they are in help
            "# TYPE open_files gauge\n"
            "open_files{kind=\"log\"} 1\n"
            "open_files{kind=\"tmp\"} 3.5\n"
            "# HELP request_seconds Request time\n"
            "# TYPE request_seconds histogram\n"
            "request_seconds_bucket{endpoint=\"/a\",le=\"0.5\"} 2\n"
            "request_seconds_bucket{endpoint=\"/a\",le=\"1\"} 2\n"
            "request_seconds_bucket{endpoint=\"/a\",le=\"+Inf\"} 3\n"
            "request_seconds_sum{endpoint=\"/a\"} 4.75\n"
            "request_seconds_count{endpoint=\"/a\"} 3\n");
}

TEST(Metrics, DefaultBucketsAndUnlabelledHistogram) {
  Registry r;
  HistogramVec& h = r.Histogram("vorn_command_duration_seconds", "Duration of command processing in seconds");
  EXPECT_EQ(h.Buckets(), (std::vector<double>{.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10}));
  // With({}) reaches the single series of a family without labels. The value 0.003 is below the
  // lowest bound, so the first and last buckets both show 1.
  h.With({}).Observe(0.003);
  std::string text = r.Exposition();
  EXPECT_NE(text.find("vorn_command_duration_seconds_bucket{le=\"0.005\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vorn_command_duration_seconds_bucket{le=\"10\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vorn_command_duration_seconds_sum 0.003\nvorn_command_duration_seconds_count 1\n"),
            std::string::npos)
      << text;
}

TEST(Metrics, HistogramBoundsAreSortedOnceWithoutInfAndNaNCountsAsInf) {
  Registry r;
  const double inf = std::numeric_limits<double>::infinity();
  HistogramVec& h = r.Histogram("wait_seconds", "Wait", {}, {1, inf, 0.5, 1, inf});
  // The repeated 1 is kept once, and infinity is dropped because the +Inf bucket is written
  // anyway.
  EXPECT_EQ(h.Buckets(), (std::vector<double>{0.5, 1}));
  h.With({}).Observe(std::nan(""));
  h.With({}).Observe(1);
  // The last entry is the +Inf bucket: 1 lands on its own bound, while NaN is added only there, so
  // the counts run 0, 1, 2.
  EXPECT_EQ(h.With({}).Cumulative(), (std::vector<std::uint64_t>{0, 1, 2}));
  std::string text = r.Exposition();
  // The searched text ends before the sum's value, so how a NaN shows there is not fixed here.
  EXPECT_NE(text.find("wait_seconds_bucket{le=\"0.5\"} 0\n"
                      "wait_seconds_bucket{le=\"1\"} 1\n"
                      "wait_seconds_bucket{le=\"+Inf\"} 2\n"
                      "wait_seconds_sum "),
            std::string::npos)
      << text;
}

// With is not called here, yet both families have a line at zero. "job_seconds" comes before
// "jobs_total" because '_' sorts before 's'.
TEST(Metrics, UnlabelledFamiliesAreShownFromTheirRegistration) {
  Registry r;
  r.Counter("jobs_total", "Jobs");
  r.Histogram("job_seconds", "Job time", {}, {1});
  EXPECT_EQ(r.Exposition(),
            "# HELP job_seconds Job time\n"
            "# TYPE job_seconds histogram\n"
            "job_seconds_bucket{le=\"1\"} 0\n"
            "job_seconds_bucket{le=\"+Inf\"} 0\n"
            "job_seconds_sum 0\n"
            "job_seconds_count 0\n"
            "# HELP jobs_total Jobs\n"
            "# TYPE jobs_total counter\n"
            "jobs_total 0\n");
}

TEST(Metrics, MissingLabelValuesAreEmptyAndExtraOnesIgnored) {
  Registry r;
  CounterVec& c = r.Counter("reads_total", "Reads", {"group", "status"});
  c.With({"g"}).Inc();
  c.With({"g", ""}).Inc();
  c.With({"g", "", "extra"}).Inc();
  // Equal addresses prove that both spellings reach one series, which is why the three increments
  // add up to 3.
  EXPECT_EQ(&c.With({"g"}), &c.With({"g", ""}));
  EXPECT_EQ(r.Exposition(),
            "# HELP reads_total Reads\n"
            "# TYPE reads_total counter\n"
            "reads_total{group=\"g\",status=\"\"} 3\n");
}

TEST(Metrics, SameNameGivesSameFamilyAndConcurrentUpdatesAddUp) {
  Registry r;
  CounterVec& a = r.Counter("get_calls_total", "Total number of Value function calls", {"group", "datatype", "status"});
  EXPECT_EQ(&a, &r.Counter("get_calls_total", "other help", {"x"}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Family and series are looked up again on each pass, so the threads race on lookup and
      // first creation as well as on the increment.
      for (int i = 0; i < 1000; ++i) r.Counter("get_calls_total", "").With({"g", "int", "ok"}).Inc();
    });
  }
  for (auto& t : threads) t.join();
  // Read after the joins, when 4 threads of 1000 increments are done; a lost update would leave
  // less than 4000.
  EXPECT_EQ(a.With({"g", "int", "ok"}).Get(), 4000);
  EXPECT_EQ(&Registry::Global(), &Registry::Global());
}

}  // namespace
}  // namespace vorn::base
