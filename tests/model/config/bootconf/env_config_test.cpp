#include "model/config/bootconf/env_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "helper/app/app.hpp"
#include "model/config/toml_record.hpp"
#include "platform/hidden_attr.hpp"
#include "env_print.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::bootconf {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

class EnvConfigTest : public ::testing::Test {
 protected:
  TempDir home_;
  testing::HomeEnv homeEnv_{home_.path()};
  ScopedEnv user_{"VORN_MQTT_USER", nullptr}, password_{"VORN_MQTT_PASSWORD", nullptr};
};

TEST_F(EnvConfigTest, NewHoldsEveryDefault) {
  const EnvConfig c = New("line1");
  EnvConfig want;
  want.Name = "line1";
  want.AppPath = app::GetHomePath();
  want.Listen = {"0.0.0.0", 5001};
  want.Echo = {"0.0.0.0", 23};
  want.Query = {"0.0.0.0", 5004};
  want.SSH = {{"0.0.0.0", 22}, ""};
  want.MQTT = {":8080", {{"0.0.0.0", 0}}, {}, false};
  want.VornWatchDog = {{"127.0.0.1", 5003}};
  want.RTSP = {{"", 0}};
  want.IgnoreCase = true;
  want.Check = {true};
  want.PackageManager = {{{"127.0.0.1", 51000}, false, false}, {{"127.0.0.1", 50051}, true, false}};
  want.Public = {{"", 0}, ""};
  want.SetTrigger = {true, 1000};
  want.GetTrigger = {true, 3000};
  want.TimeSeries = false;
  want.CheckDiskSize = 100;
  want.LogExpiration = 30;
  want.VornixPingPong = {false, {"127.0.0.1", 5003}, std::chrono::nanoseconds(0)};
  EXPECT_EQ(c, want);
  EXPECT_FALSE(want.AppPath.empty());
}

TEST_F(EnvConfigTest, DefaultMqttClientComesFromTheEnvironment) {
  struct Case {
    const char* user;
    const char* password;
    std::vector<Client> clients;
  };
  const Case cases[] = {
      {nullptr, nullptr, {}},
      {"broker", nullptr, {}},
      {nullptr, "secret", {}},
      {"broker", "", {}},
      {"", "secret", {}},
      {"broker", "secret", {{"broker", "secret"}}},
  };
  for (const auto& c : cases) {
    ScopedEnv user("VORN_MQTT_USER", c.user), password("VORN_MQTT_PASSWORD", c.password);
    EXPECT_EQ(New("r").MQTT.Client, c.clients) << (c.user ? c.user : "-") << "/" << (c.password ? c.password : "-");
  }
}

TEST_F(EnvConfigTest, SaveThenLoadGivesBackEveryStoredField) {
  ScopedEnv user("VORN_MQTT_USER", "broker"), password("VORN_MQTT_PASSWORD", "p\"w\\d");
  EnvConfig saved = New("line1");
  saved.SSH.PrivateKey = "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----\n";
  saved.MQTT.AllowList.push_back({"10.0.0.5", 1883});
  saved.Updated = true;
  saved.VornixPingPong.Used = true;
  saved.SyncDirectory = "/sync";
  saved.Filename = "/somewhere/env.toml";
  saved.InPackages = {"pkg1"};
  saved.CallApplicationName = "app";
  const std::string file = home_.str() + "/env.toml";
  ASSERT_TRUE(saved.Save(file));

  EnvConfig back;
  auto s = config::Load(file, back);
  ASSERT_TRUE(s) << s.error().Text();
  EnvConfig want = saved;
  want.Updated = false;
  want.VornixPingPong = {};
  want.SyncDirectory.clear();
  want.Filename.clear();
  want.InPackages.clear();
  want.CallApplicationName.clear();
  EXPECT_EQ(back, want);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(*platform::IsHidden(file));
}

TEST_F(EnvConfigTest, WrittenFileHoldsTheKeysAndCommentLines) {
  const std::string file = home_.str() + "/env.toml";
  ASSERT_TRUE(New("line1").Save(file));
  const std::string text = ReadFile(file);
  const char* lines[] = {
      "name = \"line1\"\n",
      "ignorecase = true\n",
      "timeseries = false\n",
      "# spare disk size percents\nCheckDiskSize = 100\n",
      "# log expiration days\nLogExpiration = 30\n",
      "[http]\nbindip = \"0.0.0.0\"\nport = 5001\n",
      "[echo]\nbindip = \"0.0.0.0\"\nport = 23\n",
      "[query]\nbindip = \"0.0.0.0\"\nport = 5004\n",
      "[ssh]\n# privatekey\nprivatekey = \"\"\n\n# address\n[ssh.address]\nbindip = \"0.0.0.0\"\nport = 22\n",
      "[mqtt]\n# port\nport = \":8080\"\n# clients\nclients = []\n# use mqtt protocol\nuseMqttProtocol = false\n\n"
      "# allowlist\n[[mqtt.allow]]\nbindip = \"0.0.0.0\"\nport = 0\n",
      "[vornwatchdog]\n\n# address\n[vornwatchdog.address]\nbindip = \"127.0.0.1\"\nport = 5003\n",
      "[rtsp]\n\n# address\n[rtsp.address]\nbindip = \"\"\nport = 0\n",
      "[checkpoint]\nallowedNg = true\n",
      "[packagemanger]\n\n[packagemanger.request]\nAutoStart = false\nAutoRecovery = false\n\n"
      "[packagemanger.request.Ip4vAddress]\nbindip = \"127.0.0.1\"\nport = 51000\n",
      "[packagemanger.response]\nAutoStart = true\nAutoRecovery = false\n\n"
      "[packagemanger.response.Ip4vAddress]\nbindip = \"127.0.0.1\"\nport = 50051\n",
      "[public]\n# root path\ndistribution = \"\"\n\n# address\n[public.address]\nbindip = \"\"\nport = 0\n",
      "[settrigger]\nused = true\ndelay-millisecond = 1000\n",
      "[gettrigger]\nused = true\ndelay-millisecond = 3000\n",
  };
  for (const char* l : lines) EXPECT_NE(text.find(l), std::string::npos) << l << "\nin\n" << text;
  // Plain keys of the top level come before the first table.
  EXPECT_LT(text.find("LogExpiration"), text.find("[http]"));
}

TEST_F(EnvConfigTest, LoadDoesNotApplyDefaults) {
  const std::string file = home_.str() + "/env.toml";
  std::ofstream(file) << "name = 'other'\n";
  EnvConfig c;
  ASSERT_TRUE(config::Load(file, c));
  EnvConfig want;
  want.Name = "other";
  EXPECT_EQ(c, want);
}

TEST_F(EnvConfigTest, RepoRootIsTheRepositoryFolder) {
  EnvConfig c;
  c.Name = "line1";
  EXPECT_EQ(c.RepoRoot(), home_.str() + "/APPDATA/Local/vorn/repo/line1");
}

}  // namespace
}  // namespace vorn::bootconf
