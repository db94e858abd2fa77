/*
 * Checks the value a configuration module yields and copies its sections into the boot
 * configuration. ApplyModule walks a fixed table of sections; for each one present it wraps the
 * value in a Section, checks that it is an object, and lets the table's function read the sub-keys
 * through typed readers. The readers write into a working copy, and the first error ends the walk,
 * so the caller's configuration changes only after every section has passed. ModuleScript is a
 * separate text step that strips the export prefix from the module's source.
 */
#include "model/config/bootconf/module_overrides.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <vector>

namespace vorn::bootconf {
namespace {

using base::Value;
using base::ValueKind;

std::string_view KindName(const Value& v) {
  switch (v.Kind()) {
    case ValueKind::kNil: return "null";
    case ValueKind::kBool: return "a boolean";
    case ValueKind::kInt:
    case ValueKind::kUint: return "an integer";
    case ValueKind::kFloat32:
    case ValueKind::kFloat64: {
      // Whole numbers come as floats only where an integer cannot hold them exactly.
      const double d = v.AsDouble();
      // Finiteness is tested first because an infinity equals its own truncation and would
      // otherwise be reported as a whole number.
      if (!std::isfinite(d)) return "a number that is not finite";
      if (d == std::trunc(d)) return "a whole number too large to be exact";
      return "a number with a fraction";
    }
    case ValueKind::kString:
    case ValueKind::kBytes: return "a text";
    case ValueKind::kList: return "an array";
    case ValueKind::kMap:
    case ValueKind::kRecord: return "an object";
  }
  return "a value";
}

bool IsObject(const Value& v) { return v.Kind() == ValueKind::kRecord || v.Kind() == ValueKind::kMap; }

// Reads the sub-keys of one section into a copy of the configuration.
class Section {
 public:
  // The name is copied, but the module name and the value are only referred to, so both must
  // outlive the section. ApplyModule keeps a section for a single turn of its loop.
  Section(std::string_view module, std::string name, const Value& value)
      : module_(module), name_(std::move(name)), value_(value) {}

  // Has to pass before any of the readers below is called, since they look up keys in the value.
  base::Status Check() const {
    if (IsObject(value_)) return base::Ok();
    return base::Fail(fmt::format("{}: {}: expected an object, found {}", module_, name_, KindName(value_)));
  }

  base::Status Bool(std::string_view key, bool& field) const {
    const Value* v = value_.Find(key);
    if (!v) return base::Ok();
    if (v->Kind() != ValueKind::kBool) return Mismatch(key, "a boolean", *v);
    field = v->AsBool();
    return base::Ok();
  }

  base::Status Text(std::string_view key, std::string& field) const {
    const Value* v = value_.Find(key);
    if (!v) return base::Ok();
    if (v->Kind() != ValueKind::kString) return Mismatch(key, "a text", *v);
    field = v->AsString();
    return base::Ok();
  }

  // Kinds are not converted: 2.5 is refused rather than cut to 2, and a text of digits is refused
  // too.
  base::Status Integer(std::string_view key, std::int64_t& field) const {
    const Value* v = value_.Find(key);
    if (!v) return base::Ok();
    if (v->Kind() != ValueKind::kInt) return Mismatch(key, "an integer", *v);
    field = v->AsInt();
    return base::Ok();
  }

  // The host may already be replaced when the port fails. That is harmless to the caller because
  // the field belongs to the working copy, which ApplyModule then drops.
  base::Status Address(IP4V& field) const {
    if (auto s = Text("host", field.Host); !s) return s;
    return Integer("port", field.Port);
  }

  base::Status AllowList(std::vector<IP4V>& field) const {
    const Value* v = value_.Find("allowlist");
    if (!v) return base::Ok();
    if (v->Kind() != ValueKind::kList) return Mismatch("allowlist", "an array", *v);
    // Gathered aside, so a bad element halfway leaves the old list whole. An empty array passes
    // and clears the list.
    std::vector<IP4V> out;
    for (std::size_t i = 0; i < v->Items().size(); ++i) {
      const Value& e = v->Items()[i];
      if (e.Kind() != ValueKind::kString) return Mismatch(fmt::format("allowlist[{}]", i), "a text", e);
      // The split itself reports no error: an element "broker" becomes host "broker" with port 0.
      out.push_back(config::NewIP4V(e.AsString()));
    }
    field = std::move(out);
    return base::Ok();
  }

  base::Status Clients(std::vector<Client>& field) const {
    const Value* v = value_.Find("clients");
    if (!v) return base::Ok();
    if (v->Kind() != ValueKind::kList) return Mismatch("clients", "an array", *v);
    std::vector<Client> out;
    for (std::size_t i = 0; i < v->Items().size(); ++i) {
      const Value& e = v->Items()[i];
      const std::string at = fmt::format("clients[{}]", i);
      if (!IsObject(e)) return Mismatch(at, "an object", e);
      Client c;
      // Pairing each key with its destination puts both through the same checks. The name comes
      // first, so a client lacking both is reported for its name.
      for (auto [key, target] : {std::pair<std::string_view, std::string*>{"name", &c.Name}, {"password", &c.Password}}) {
        const Value* t = e.Find(key);
        const std::string where = fmt::format("{}.{}", at, key);
        // Unlike other sub-keys, an absent one is an error here: the list is replaced as a whole,
        // so there is no earlier value to keep.
        if (!t) return Failure(where, "missing");
        if (t->Kind() != ValueKind::kString) return Mismatch(where, "a text", *t);
        if (t->AsString().empty()) return Failure(where, "must not be empty");
        *target = t->AsString();
      }
      out.push_back(std::move(c));
    }
    field = std::move(out);
    return base::Ok();
  }

 private:
  std::unexpected<base::Error> Mismatch(std::string_view key, std::string_view expected, const Value& found) const {
    return Failure(key, fmt::format("expected {}, found {}", expected, KindName(found)));
  }
  // Builds the full key for the message. A fractional port in section "listen" of module "m" reads
  // "m: listen.port: expected an integer, found a number with a fraction".
  std::unexpected<base::Error> Failure(std::string_view key, std::string_view what) const {
    return base::Fail(fmt::format("{}: {}.{}: {}", module_, name_, key, what));
  }

  std::string_view module_;
  std::string name_;
  const Value& value_;
};

}  // namespace

std::string ModuleScript(std::string_view moduleText) {
  static constexpr std::string_view kExport = "export default ";
  std::string out;
  out.reserve(moduleText.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = moduleText.find(kExport, at);
    // Copies the stretch before the match, or the whole rest when there is none. For "a; export
    // default {}" the first turn appends "a; ", the second "{}".
    out.append(moduleText.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) break;
    at = found + kExport.size();
  }
  return out;
}

base::Status ApplyModule(const base::Value& value, std::string_view module, EnvConfig& config) {
  if (!IsObject(value)) {
    return base::Fail(fmt::format("{}: the module's value is not an object (found {})", module, KindName(value)));
  }
  // All sections write here, so a failure in a late one also undoes what earlier ones had set.
  EnvConfig next = config;
  using Apply = base::Status (*)(const Section&, EnvConfig&);
  struct Rule {
    const char* section;
    Apply apply;
  };
  // Adding a section means adding a row. The functions capture nothing, which lets them convert to
  // the plain pointer in Rule; all they use comes in through the two arguments.
  static const Rule kRules[] = {
      {"ignore",
       [](const Section& s, EnvConfig& c) -> base::Status {
         if (auto r = s.Bool("case", c.IgnoreCase); !r) return r;
         return s.Bool("ng", c.Check.ALLOW_NG);
       }},
      {"listen", [](const Section& s, EnvConfig& c) { return s.Address(c.Listen); }},
      {"echo", [](const Section& s, EnvConfig& c) { return s.Address(c.Echo); }},
      {"ssh",
       [](const Section& s, EnvConfig& c) -> base::Status {
         if (auto r = s.Address(c.SSH.IP4v); !r) return r;
         return s.Text("privatekey", c.SSH.PrivateKey);
       }},
      {"mqtt",
       [](const Section& s, EnvConfig& c) -> base::Status {
         if (auto r = s.AllowList(c.MQTT.AllowList); !r) return r;
         return s.Clients(c.MQTT.Client);
       }},
      {"settrigger",
       [](const Section& s, EnvConfig& c) -> base::Status {
         if (auto r = s.Bool("used", c.SetTrigger.Used); !r) return r;
         return s.Integer("delay", c.SetTrigger.DelayTime);
       }},
      {"gettrigger",
       [](const Section& s, EnvConfig& c) -> base::Status {
         if (auto r = s.Bool("used", c.GetTrigger.Used); !r) return r;
         return s.Integer("delay", c.GetTrigger.DelayTime);
       }},
  };
  // The table's order, not the module's, decides which of several errors is reported.
  for (const Rule& rule : kRules) {
    const Value* v = value.Find(rule.section);
    if (!v) continue;
    Section section(module, rule.section, *v);
    if (auto s = section.Check(); !s) return s;
    if (auto s = rule.apply(section, next); !s) return s;
  }
  config = std::move(next);
  return base::Ok();
}

}  // namespace vorn::bootconf
