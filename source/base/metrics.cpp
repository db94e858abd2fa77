/*
 * Counts, gauges and histograms are held in atomics and rendered in the Prometheus text format. A
 * registry holds one family per name, and asking again with the same kind returns the family
 * already there. Updates go straight to a metric's atomics without the registry's mutex, with
 * doubles kept as 64-bit patterns. Exposition holds that mutex while it walks the families, sorts
 * the series of each and appends their current values.
 */
#include "base/metrics.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <variant>

#include "base/number_text.hpp"

namespace vorn::base {

namespace {

void AtomicAdd(std::atomic<std::uint64_t>& bits, double v) {
  std::uint64_t old = bits.load(std::memory_order_relaxed);
  for (;;) {
    double next = std::bit_cast<double>(old) + v;
    // A failed exchange reloads `old`, so the sum is recomputed from the current value and no
    // concurrent addition is lost. A spurious failure costs just another round.
    if (bits.compare_exchange_weak(old, std::bit_cast<std::uint64_t>(next), std::memory_order_relaxed)) return;
  }
}

double Load(const std::atomic<std::uint64_t>& bits) { return std::bit_cast<double>(bits.load(std::memory_order_relaxed)); }

// Label values stand in double quotes and need `quotes`; help text is unquoted, so a quote
// character stays as it is there.
void AppendEscaped(std::string& out, std::string_view s, bool quotes) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quotes && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> buckets = {.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10};
  return buckets;
}

void CounterMetric::Add(double v) {
  // The negated test also turns away NaN, which `v <= 0` would let through; a counter therefore
  // cannot go down.
  if (!(v > 0)) return;
  AtomicAdd(bits_, v);
}
double CounterMetric::Get() const { return Load(bits_); }

void GaugeMetric::Set(double v) { bits_.store(std::bit_cast<std::uint64_t>(v), std::memory_order_relaxed); }
void GaugeMetric::Add(double v) { AtomicAdd(bits_, v); }
double GaugeMetric::Get() const { return Load(bits_); }

// The extra slot counts values above the last bound. Bounds must be ascending, because Observe
// searches them by halving.
HistogramMetric::HistogramMetric(const std::vector<double>& bounds)
    : bounds_(bounds), counts_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
  for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

// Raises one slot only; Cumulative does the summing later. With bounds 0.1, 0.5 and 1, the value
// 0.5 goes to slot 1 and the value 2 to slot 3, the +Inf slot.
void HistogramMetric::Observe(double v) {
  // The first bucket whose upper bound is >= v; NaN lands in +Inf.
  std::size_t i = v != v ? bounds_.size() : std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  AtomicAdd(sumBits_, v);
  // Comes last and releases: a reader that gets n from Count() and then loads the slots and the
  // sum sees at least those n observations.
  count_.fetch_add(1, std::memory_order_release);
}

// Slot counts 2, 0, 3 give 2, 2, 5. Slots are read one at a time while Observe may run, yet the
// result never falls from one entry to the next.
std::vector<std::uint64_t> HistogramMetric::Cumulative() const {
  std::vector<std::uint64_t> r(bounds_.size() + 1);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    total += counts_[i].load(std::memory_order_relaxed);
    r[i] = total;
  }
  return r;
}

double HistogramMetric::Sum() const { return Load(sumBits_); }
std::uint64_t HistogramMetric::Count() const { return count_.load(std::memory_order_acquire); }

HistogramVec::HistogramVec(std::string name, std::string help, std::vector<std::string> labelNames,
                           std::vector<double> buckets)
    : MetricVec<HistogramMetric>(std::move(name), std::move(help), std::move(labelNames)), buckets_(std::move(buckets)) {
  // Sorting comes first because `unique` removes only neighbouring duplicates. Infinite bounds are
  // dropped at the end since the extra slot already stands for +Inf: {1, 0.5, 1, +Inf} becomes
  // {0.5, 1}.
  std::sort(buckets_.begin(), buckets_.end());
  buckets_.erase(std::unique(buckets_.begin(), buckets_.end()), buckets_.end());
  while (!buckets_.empty() && buckets_.back() == std::numeric_limits<double>::infinity()) buckets_.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Registry

struct Registry::Family {
  // The alternative held is the family's kind; the registry's lookups test it to detect a name
  // already used by another kind.
  std::variant<std::unique_ptr<CounterVec>, std::unique_ptr<GaugeVec>, std::unique_ptr<HistogramVec>> vec;
};

Registry::Registry() = default;
Registry::~Registry() = default;

Registry& Registry::Global() {
  // Never deleted, so references to it stay valid while other static objects are destroyed at
  // exit.
  static Registry* registry = new Registry();
  return *registry;
}

namespace {

// A family asked for under a name that another kind already holds: usable, but not exposed.
template <class V>
V& Orphan(std::unique_ptr<V> v) {
  // There is one list per family type, shared by all registries, so a registry's own mutex would
  // not be enough to guard it.
  static std::mutex m;
  static std::vector<std::unique_ptr<V>>* kept = new std::vector<std::unique_ptr<V>>();
  std::lock_guard lock(m);
  kept->push_back(std::move(v));
  return *kept->back();
}

}  // namespace

CounterVec& Registry::Counter(std::string name, std::string help, std::vector<std::string> labelNames) {
  std::lock_guard lock(mutex_);
  auto it = families_.find(name);
  if (it != families_.end()) {
    // The first registration wins: the help and label names of a later call are ignored.
    if (auto* p = std::get_if<std::unique_ptr<CounterVec>>(&it->second->vec)) return **p;
    return Orphan(std::make_unique<CounterVec>(std::move(name), std::move(help), std::move(labelNames)));
  }
  // `name` is copied here because it is still needed as the map key below.
  auto vec = std::make_unique<CounterVec>(name, std::move(help), std::move(labelNames));
  // An unlabelled family asks for its single series at once, since a family without series is left
  // out of the exposition.
  if (vec->LabelNames().empty()) vec->With({});
  CounterVec& ref = *vec;
  families_.emplace(std::move(name), std::make_unique<Family>(Family{std::move(vec)}));
  return ref;
}

GaugeVec& Registry::Gauge(std::string name, std::string help, std::vector<std::string> labelNames) {
  std::lock_guard lock(mutex_);
  auto it = families_.find(name);
  if (it != families_.end()) {
    if (auto* p = std::get_if<std::unique_ptr<GaugeVec>>(&it->second->vec)) return **p;
    return Orphan(std::make_unique<GaugeVec>(std::move(name), std::move(help), std::move(labelNames)));
  }
  auto vec = std::make_unique<GaugeVec>(name, std::move(help), std::move(labelNames));
  if (vec->LabelNames().empty()) vec->With({});
  // Taken before the pointer is moved; the family itself stays at its heap address, so the
  // reference holds.
  GaugeVec& ref = *vec;
  families_.emplace(std::move(name), std::make_unique<Family>(Family{std::move(vec)}));
  return ref;
}

HistogramVec& Registry::Histogram(std::string name, std::string help, std::vector<std::string> labelNames,
                                  std::vector<double> buckets) {
  std::lock_guard lock(mutex_);
  auto it = families_.find(name);
  if (it != families_.end()) {
    // An existing histogram also keeps its own buckets, whatever bounds this call passes.
    if (auto* p = std::get_if<std::unique_ptr<HistogramVec>>(&it->second->vec)) return **p;
    return Orphan(std::make_unique<HistogramVec>(std::move(name), std::move(help), std::move(labelNames),
                                                 std::move(buckets)));
  }
  auto vec = std::make_unique<HistogramVec>(name, std::move(help), std::move(labelNames), std::move(buckets));
  if (vec->LabelNames().empty()) vec->With({});
  HistogramVec& ref = *vec;
  families_.emplace(std::move(name), std::make_unique<Family>(Family{std::move(vec)}));
  return ref;
}

namespace {

// Series of one family in exposition order: labels sorted by name, series by those label values.
template <class M>
struct Series {
  std::vector<std::string> values;  // in sorted label-name order
  // Borrowed from the family; the numbers are read when the line is written, not when the series
  // are collected.
  const M* metric;
};

template <class M>
std::vector<Series<M>> Collect(const MetricVec<M>& vec, std::vector<std::string>& names) {
  const auto& labelNames = vec.LabelNames();
  // A permutation applied to names and values alike: labels {method, code} give order {1, 0}, so
  // the values {GET, 200} become {200, GET}.
  std::vector<std::size_t> order(labelNames.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return labelNames[a] < labelNames[b]; });
  names.clear();
  for (std::size_t i : order) names.push_back(labelNames[i]);
  std::vector<Series<M>> out;
  vec.ForEach([&](const std::vector<std::string>& values, const M& m) {
    Series<M> s{{}, &m};
    for (std::size_t i : order) s.values.push_back(values[i]);
    out.push_back(std::move(s));
  });
  // Makes the output order independent of the order in which ForEach visits the series.
  std::sort(out.begin(), out.end(), [](const Series<M>& a, const Series<M>& b) { return a.values < b.values; });
  return out;
}

// `{a="x",b="y"}` (with an optional `le` pair last); nothing when there are no pairs.
void AppendLabels(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& values,
                  const std::string* le = nullptr) {
  if (names.empty() && !le) return;
  out += '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    out += names[i];
    out += "=\"";
    AppendEscaped(out, values[i], true);
    out += '"';
  }
  if (le) {
    if (!names.empty()) out += ',';
    out += "le=\"";
    // Needs no escaping, being a formatted number or "+Inf".
    out += *le;
    out += '"';
  }
  out += '}';
}

void AppendHeader(std::string& out, const std::string& name, const std::string& help, const char* type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendEscaped(out, help, false);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

template <class M>
void AppendSimple(std::string& out, const MetricVec<M>& vec, const char* type) {
  std::vector<std::string> names;
  auto series = Collect(vec, names);
  if (series.empty()) return;
  AppendHeader(out, vec.Name(), vec.Help(), type);
  for (const auto& s : series) {
    out += vec.Name();
    AppendLabels(out, names, s.values);
    out += ' ';
    out += FormatFloat(s.metric->Get());
    out += '\n';
  }
}

void AppendHistogram(std::string& out, const HistogramVec& vec) {
  std::vector<std::string> names;
  auto series = Collect(vec, names);
  if (series.empty()) return;
  AppendHeader(out, vec.Name(), vec.Help(), "histogram");
  const auto& bounds = vec.Buckets();
  std::vector<std::string> les;
  // Formatted once for all series. With "+Inf" added, the list has as many entries as Cumulative
  // returns, so one index serves both.
  for (double b : bounds) les.push_back(FormatFloat(b));
  les.push_back("+Inf");
  for (const auto& s : series) {
    std::vector<std::uint64_t> cumulative = s.metric->Cumulative();
    for (std::size_t i = 0; i < les.size(); ++i) {
      out += vec.Name();
      out += "_bucket";
      AppendLabels(out, names, s.values, &les[i]);
      out += ' ';
      out += FormatUint(cumulative[i]);
      out += '\n';
    }
    out += vec.Name();
    out += "_sum";
    AppendLabels(out, names, s.values);
    out += ' ';
    out += FormatFloat(s.metric->Sum());
    out += '\n';
    out += vec.Name();
    out += "_count";
    AppendLabels(out, names, s.values);
    out += ' ';
    // Taken from the same snapshot as the buckets instead of Count(), so it equals the +Inf bucket
    // even while observations arrive.
    out += FormatUint(cumulative.back());
    out += '\n';
  }
}

}  // namespace

std::string Registry::Exposition() const {
  // Keeps families from being added during the walk; metric values can still change meanwhile.
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [name, family] : families_) {
    std::visit(
        [&](const auto& vec) {
          using V = std::decay_t<decltype(*vec)>;
          if constexpr (std::is_same_v<V, HistogramVec>) {
            AppendHistogram(out, *vec);
          } else if constexpr (std::is_same_v<V, CounterVec>) {
            AppendSimple(out, *vec, "counter");
          } else {
            // Takes whatever is neither histogram nor counter, so a new kind in the variant needs
            // a branch of its own.
            AppendSimple(out, *vec, "gauge");
          }
        },
        family->vec);
  }
  return out;
}

}  // namespace vorn::base
