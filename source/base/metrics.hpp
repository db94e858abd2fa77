#pragma once
// Process-wide metrics: counter, gauge and histogram vectors with labels, and their Prometheus text
// exposition. With() looks a series up under a shared lock; the series' own updates are atomic, and
// the reference it returns stays valid for the life of the process (callers may keep it).

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorn::base {

// The usual default buckets in seconds: .005 .01 .025 .05 .1 .25 .5 1 2.5 5 10.
const std::vector<double>& DefaultBuckets();

class CounterMetric {
 public:
  void Inc() { Add(1); }
  // Negative amounts are ignored (a counter only goes up).
  void Add(double v);
  double Get() const;

 private:
  std::atomic<std::uint64_t> bits_{0};  // the double's bit pattern
};

class GaugeMetric {
 public:
  void Set(double v);
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  void Add(double v);
  void Sub(double v) { Add(-v); }
  double Get() const;

 private:
  std::atomic<std::uint64_t> bits_{0};
};

class HistogramMetric {
 public:
  explicit HistogramMetric(const std::vector<double>& bounds);
  void Observe(double v);
  // Cumulative counts per upper bound (the last entry is +Inf), the sum and the count.
  std::vector<std::uint64_t> Cumulative() const;
  double Sum() const;
  std::uint64_t Count() const;

 private:
  const std::vector<double>& bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // per bucket, not cumulative; last = +Inf
  std::atomic<std::uint64_t> sumBits_{0};
  std::atomic<std::uint64_t> count_{0};
};

// A family of series of one kind, keyed by label values in the order of the label names.
template <class M>
class MetricVec {
 public:
  MetricVec(std::string name, std::string help, std::vector<std::string> labelNames)
      : name_(std::move(name)), help_(std::move(help)), labelNames_(std::move(labelNames)) {}
  MetricVec(const MetricVec&) = delete;
  MetricVec& operator=(const MetricVec&) = delete;

  // The series of these label values (missing values count as empty, extra ones are ignored).
  M& With(std::initializer_list<std::string_view> values) { return With(std::vector<std::string>(values.begin(), values.end())); }
  M& With(std::vector<std::string> values);

  const std::string& Name() const { return name_; }
  const std::string& Help() const { return help_; }
  const std::vector<std::string>& LabelNames() const { return labelNames_; }

  // Calls fn(labelValues, metric) for every series in label-value order.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    std::shared_lock lock(mutex_);
    for (const auto& [values, metric] : series_) fn(values, *metric);
  }

 protected:
  virtual std::unique_ptr<M> Make() const {
    if constexpr (std::is_default_constructible_v<M>) {
      return std::make_unique<M>();
    } else {
      return nullptr;  // families of such series override Make
    }
  }

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> labelNames_;
  mutable std::shared_mutex mutex_;
  std::map<std::vector<std::string>, std::unique_ptr<M>> series_;
};

template <class M>
M& MetricVec<M>::With(std::vector<std::string> values) {
  values.resize(labelNames_.size());
  {
    std::shared_lock lock(mutex_);
    auto it = series_.find(values);
    if (it != series_.end()) return *it->second;
  }
  std::unique_lock lock(mutex_);
  auto& slot = series_[std::move(values)];
  if (!slot) slot = Make();
  return *slot;
}

using CounterVec = MetricVec<CounterMetric>;
using GaugeVec = MetricVec<GaugeMetric>;

class HistogramVec : public MetricVec<HistogramMetric> {
 public:
  HistogramVec(std::string name, std::string help, std::vector<std::string> labelNames, std::vector<double> buckets);
  const std::vector<double>& Buckets() const { return buckets_; }

 protected:
  std::unique_ptr<HistogramMetric> Make() const override { return std::make_unique<HistogramMetric>(buckets_); }

 private:
  std::vector<double> buckets_;  // sorted upper bounds, without +Inf
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  static Registry& Global();

  // The family of that name; asking again for the same name returns the one made first.
  CounterVec& Counter(std::string name, std::string help, std::vector<std::string> labelNames = {});
  GaugeVec& Gauge(std::string name, std::string help, std::vector<std::string> labelNames = {});
  HistogramVec& Histogram(std::string name, std::string help, std::vector<std::string> labelNames = {},
                          std::vector<double> buckets = DefaultBuckets());

  // The Prometheus text format (version 0.0.4): families sorted by name, each with its HELP and TYPE
  // lines and its series in label-value order; families without series are left out.
  std::string Exposition() const;

 private:
  struct Family;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Family>, std::less<>> families_;
};

}  // namespace vorn::base
