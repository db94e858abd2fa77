#include "model/config/bootconf/module_overrides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vorn::bootconf {
namespace {

using base::Value;

Value Obj(std::initializer_list<std::pair<std::string, Value>> fields) { return Value::Record(fields); }

EnvConfig Base() {
  EnvConfig c = New("line1");
  c.MQTT.Client = {{"old", "pw"}};
  return c;
}

TEST(ModuleScript, RemovesEveryExportDefault) {
  EXPECT_EQ(ModuleScript("const c = {}; export default c;"), "const c = {}; c;");
  EXPECT_EQ(ModuleScript("export default export default 1"), "1");
  EXPECT_EQ(ModuleScript("export defaultx"), "export defaultx");
  EXPECT_EQ(ModuleScript(""), "");
}

TEST(ModuleOverrides, ReplaceExactlyTheFieldsOfTheTable) {
  struct Case {
    const char* name;
    Value module;
    std::function<void(EnvConfig&)> change;
  };
  const Case cases[] = {
      {"nothing", Obj({}), [](EnvConfig&) {}},
      {"other keys", Obj({{"query", Obj({{"port", Value::Int(1)}})}, {"timeseries", Value(true)}}),
       [](EnvConfig&) {}},
      {"ignore", Obj({{"ignore", Obj({{"case", Value(false)}, {"ng", Value(false)}})}}),
       [](EnvConfig& c) {
         c.IgnoreCase = false;
         c.Check.ALLOW_NG = false;
       }},
      {"listen", Obj({{"listen", Obj({{"host", Value("127.0.0.1")}, {"port", Value::Int(6001)}})}}),
       [](EnvConfig& c) { c.Listen = {"127.0.0.1", 6001}; }},
      {"listen port only", Obj({{"listen", Obj({{"port", Value::Int(6001)}})}}),
       [](EnvConfig& c) { c.Listen.Port = 6001; }},
      {"echo", Obj({{"echo", Obj({{"host", Value("")}, {"port", Value::Int(2323)}})}}),
       [](EnvConfig& c) { c.Echo = {"", 2323}; }},
      {"ssh", Obj({{"ssh", Obj({{"host", Value("::1")}, {"port", Value::Int(2222)}, {"privatekey", Value("PEM")}})}}),
       [](EnvConfig& c) { c.SSH = {{"::1", 2222}, "PEM"}; }},
      {"empty allow list", Obj({{"mqtt", Obj({{"allowlist", Value::List({})}})}}),
       [](EnvConfig& c) { c.MQTT.AllowList.clear(); }},
      {"allow list",
       Obj({{"mqtt", Obj({{"allowlist", Value::List({Value("0.0.0.0:1883"), Value("10.0.0.5:1883"), Value("h")})}})}}),
       [](EnvConfig& c) { c.MQTT.AllowList = {{"0.0.0.0", 1883}, {"10.0.0.5", 1883}, {"h", 0}}; }},
      {"clients",
       Obj({{"mqtt", Obj({{"clients", Value::List({Obj({{"name", Value("a")}, {"password", Value("1")}}),
                                                   Obj({{"password", Value("2")}, {"name", Value("b")}})})}})}}),
       [](EnvConfig& c) { c.MQTT.Client = {{"a", "1"}, {"b", "2"}}; }},
      {"mqtt port stays", Obj({{"mqtt", Obj({{"port", Value(":1")}, {"useMqttProtocol", Value(true)}})}}),
       [](EnvConfig&) {}},
      {"triggers",
       Obj({{"settrigger", Obj({{"used", Value(false)}, {"delay", Value::Int(5)}})},
            {"gettrigger", Obj({{"used", Value(false)}, {"delay", Value::Int(-1)}})}}),
       [](EnvConfig& c) {
         c.SetTrigger = {false, 5};
         c.GetTrigger = {false, -1};
       }},
  };
  for (const auto& c : cases) {
    EnvConfig got = Base();
    auto s = ApplyModule(c.module, "\\vorn.config.js", got);
    ASSERT_TRUE(s) << c.name << ": " << s.error().Text();
    EnvConfig want = Base();
    c.change(want);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(ModuleOverrides, WrongTypesFailNamingTheKeyAndChangeNothing) {
  struct Case {
    Value module;
    const char* error;
  };
  const Case cases[] = {
      {Value(), "\\vorn.config.js: the module's value is not an object (found null)"},
      {Value::Int(42), "the module's value is not an object (found an integer)"},
      {Value::List({}), "the module's value is not an object (found an array)"},
      {Obj({{"listen", Value::Int(1)}}), "\\vorn.config.js: listen: expected an object, found an integer"},
      {Obj({{"listen", Value()}}), "listen: expected an object, found null"},
      {Obj({{"listen", Obj({{"port", Value("6001")}})}}), "\\vorn.config.js: listen.port: expected an integer, found a text"},
      {Obj({{"listen", Obj({{"port", Value(6001.5)}})}}), "listen.port: expected an integer, found a number with a fraction"},
      {Obj({{"listen", Obj({{"port", Value(1e20)}})}}), "listen.port: expected an integer, found a whole number too large to be exact"},
      {Obj({{"listen", Obj({{"port", Value(-HUGE_VAL)}})}}), "listen.port: expected an integer, found a number that is not finite"},
      {Obj({{"listen", Obj({{"port", Value(std::nan(""))}})}}), "listen.port: expected an integer, found a number that is not finite"},
      {Obj({{"listen", Obj({{"port", Value()}})}}), "listen.port: expected an integer, found null"},
      {Obj({{"echo", Obj({{"host", Value::Int(1)}})}}), "echo.host: expected a text, found an integer"},
      {Obj({{"ignore", Obj({{"case", Value("yes")}})}}), "ignore.case: expected a boolean, found a text"},
      {Obj({{"ssh", Obj({{"privatekey", Value(true)}})}}), "ssh.privatekey: expected a text, found a boolean"},
      {Obj({{"mqtt", Obj({{"allowlist", Value("0.0.0.0:1")}})}}), "mqtt.allowlist: expected an array, found a text"},
      {Obj({{"mqtt", Obj({{"allowlist", Value::List({Value("a:1"), Value::Int(2)})}})}}),
       "mqtt.allowlist[1]: expected a text, found an integer"},
      {Obj({{"mqtt", Obj({{"clients", Value::List({Value("a")})}})}}), "mqtt.clients[0]: expected an object, found a text"},
      {Obj({{"mqtt", Obj({{"clients", Value::List({Obj({{"name", Value("a")}})})}})}}),
       "mqtt.clients[0].password: missing"},
      {Obj({{"mqtt", Obj({{"clients", Value::List({Obj({{"name", Value("")}, {"password", Value("p")}})})}})}}),
       "mqtt.clients[0].name: must not be empty"},
      {Obj({{"mqtt", Obj({{"clients", Value::List({Obj({{"name", Value("a")}, {"password", Value("")}})})}})}}),
       "mqtt.clients[0].password: must not be empty"},
      {Obj({{"mqtt", Obj({{"clients", Value::List({Obj({{"name", Value("a")}, {"password", Value::Int(1)}})})}})}}),
       "mqtt.clients[0].password: expected a text, found an integer"},
      {Obj({{"listen", Obj({{"port", Value::Int(1)}})}, {"gettrigger", Obj({{"delay", Value(true)}})}}),
       "gettrigger.delay: expected an integer, found a boolean"},
  };
  for (const auto& c : cases) {
    EnvConfig got = Base();
    auto s = ApplyModule(c.module, "\\vorn.config.js", got);
    ASSERT_FALSE(s) << c.error;
    EXPECT_NE(s.error().Text().find(c.error), std::string::npos) << s.error().Text();
    EXPECT_EQ(got, Base()) << c.error;
  }
}

}  // namespace
}  // namespace vorn::bootconf
