#include "model/config/bootconf/load_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "helper/app/app.hpp"
#include "model/config/toml_record.hpp"
#include "platform/hidden_attr.hpp"
#include "platform/js/errors.hpp"
#include "platform/kv/store.hpp"
#include "../../../packagemanager/push_test_support.hpp"
#include "env_print.hpp"
#include "temp_dir.hpp"

namespace vorn::bootconf {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class LoadEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(RepoFolder());
  }
  std::string Data() const { return home_.str() + "/APPDATA/Local/vorn"; }
  std::string MainFile() const { return Data() + "/env.toml"; }
  std::string RepoFolder() const { return Data() + "/repo/line1"; }
  std::string RepoFile() const { return RepoFolder() + "/env.toml"; }
  std::string Store() const { return RepoFolder() + "/.pd"; }

  // Puts whole-file buckets (key = bucket name) into the repository store.
  void Push(std::initializer_list<std::pair<std::string, std::string>> files) {
    testing::WriteStore(Store(), testing::FileBuckets(files));
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // A main file holding the defaults (without a key); returns the record as it reads back (the fields
  // that are not stored stay empty).
  EnvConfig WriteDefaults() {
    EnvConfig c = New("line1");
    EXPECT_TRUE(c.Save(MainFile()));
    c.VornixPingPong = {};
    return c;
  }

  TempDir home_;
  testing::HomeEnv homeEnv_{home_.path()};
  ScopedEnv user_{"VORN_MQTT_USER", nullptr}, password_{"VORN_MQTT_PASSWORD", nullptr};
};

TEST_F(LoadEnvTest, FirstRunWritesTheDefaultsHiddenAndPrivate) {
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  ASSERT_TRUE(loaded.config);
  EnvConfig want = New("line1");
  EXPECT_TRUE(loaded.config->SSH.PrivateKey.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  want.SSH.PrivateKey = loaded.config->SSH.PrivateKey;
  EXPECT_EQ(*loaded.config, want);
  EXPECT_EQ(loaded.config->Filename, "");
  EXPECT_TRUE(loaded.config->MQTT.Client.empty());

  struct stat st {};
  ASSERT_EQ(::stat(MainFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(*platform::IsHidden(MainFile()));
  EXPECT_TRUE(fs::exists(Store()));
  EXPECT_FALSE(fs::exists(RepoFile()));  // no module: the repository's file is not made

  // The written file reads back to the same record; the second run takes it as it is.
  auto again = LoadEnv("line1", Store());
  ASSERT_FALSE(again.error);
  want.Filename = MainFile();
  want.VornixPingPong = {};
  EXPECT_EQ(*again.config, want);
}


// Two first runs at once (two repositories started together) each make a key, but only one file is
// written: both go on with the record that file holds, so neither runs with a key that is stored
// nowhere.
TEST_F(LoadEnvTest, FirstRunsAtOnceGoOnWithTheOneFileWritten) {
  const std::string otherStore = Data() + "/repo/line2/.pd";
  fs::create_directories(fs::path(otherStore).parent_path());
  LoadedEnv first, second;
  std::atomic<int> ready{0};
  auto load = [&](LoadedEnv& out, const char* repo, const std::string& store) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    out = LoadEnv(repo, store);
  };
  std::thread other([&] { load(second, "line2", otherStore); });
  load(first, "line1", Store());
  other.join();
  ASSERT_FALSE(first.error) << first.error->Text();
  ASSERT_FALSE(second.error) << second.error->Text();
  ASSERT_TRUE(first.config && second.config);

  EnvConfig stored;
  ASSERT_TRUE(config::Load(MainFile(), stored));
  EXPECT_TRUE(stored.SSH.PrivateKey.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_TRUE(first.config->SSH.PrivateKey == stored.SSH.PrivateKey) << "line1 runs with a key not stored";
  EXPECT_TRUE(second.config->SSH.PrivateKey == stored.SSH.PrivateKey) << "line2 runs with a key not stored";
  EXPECT_EQ(first.config->Name, "line1");
  EXPECT_EQ(second.config->Name, "line2");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Data())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".env.toml"); }), 0);
}
// A main file that is a link to no file is no file yet: the first run writes the defaults and its
// key there, as it does where nothing is, and the next run reads them back.
TEST_F(LoadEnvTest, FirstRunWithALinkToNoFileWritesTheDefaults) {
  fs::create_directories(Data());
  fs::create_symlink(home_.str() + "/missing.toml", MainFile());
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  ASSERT_TRUE(loaded.config);
  EXPECT_TRUE(loaded.config->SSH.PrivateKey.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  EnvConfig want = New("line1");
  want.SSH.PrivateKey = loaded.config->SSH.PrivateKey;
  EXPECT_EQ(*loaded.config, want);

  struct stat st {};
  ASSERT_EQ(::stat(MainFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto again = LoadEnv("line1", Store());
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(again.config->SSH.PrivateKey, loaded.config->SSH.PrivateKey);
  EXPECT_EQ(again.config->SSH.IP4v, want.SSH.IP4v);
}

TEST_F(LoadEnvTest, ExistingFileIsReadIntoAnEmptyRecord) {
  Write(MainFile(), "name = 'other'\nLogExpiration = 10\n");
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  EnvConfig want;
  want.Name = "line1";
  want.LogExpiration = 10;
  want.Filename = MainFile();
  EXPECT_EQ(*loaded.config, want);
}

TEST_F(LoadEnvTest, ModuleOverridesTheTomlFiles) {
  const EnvConfig defaults = WriteDefaults();
  Push({{"\\vorn.config.js",
         "const c = { listen: { host: '127.0.0.1', port: 6001 }, ignore: { ng: false }, query: { port: 1 } };\n"
         "export default c;"}});
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  EnvConfig want = defaults;
  want.Listen = {"127.0.0.1", 6001};
  want.Check.ALLOW_NG = false;
  want.Filename = RepoFile();
  EXPECT_EQ(*loaded.config, want);
  ASSERT_TRUE(fs::exists(RepoFile()));  // made empty for the module
  EXPECT_EQ(fs::file_size(RepoFile()), 0u);
  // It takes the same settings as the main file, passwords and keys among them: private as that one.
  struct stat st {};
  ASSERT_EQ(::stat(RepoFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LoadEnvTest, RepositoryFileComesBeforeTheModule) {
  const EnvConfig defaults = WriteDefaults();
  Write(RepoFile(), "[http]\nport = 7000\n[echo]\nport = 2300\n");
  Push({{"\\vorn.config.js", "const c = { echo: { port: 2400 } };\nexport default c;"}});
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  EnvConfig want = defaults;
  want.Listen.Port = 7000;
  want.Echo.Port = 2400;  // the module wins
  want.Filename = RepoFile();
  EXPECT_EQ(*loaded.config, want);
}

TEST_F(LoadEnvTest, RepositoryFileDoesNotRenameTheRun) {
  // A repository file copied from the data folder's one names the repository it was written for.
  const EnvConfig defaults = WriteDefaults();
  Write(RepoFile(), "name = 'line0'\n[http]\nport = 7000\n");
  Push({{"\\app\\vorn.config.js", "({})"}, {"\\vorn.config.js", "({})"}});
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  EnvConfig want = defaults;
  want.Listen.Port = 7000;
  want.Filename = RepoFile();
  EXPECT_EQ(*loaded.config, want);
  EXPECT_EQ(loaded.config->RepoRoot(), RepoFolder());
}

TEST_F(LoadEnvTest, EveryStoredModuleAppliesInStoreOrder) {
  const EnvConfig defaults = WriteDefaults();
  Push({{"\\vorn.config.js", "({ listen: { port: 1 }, echo: { port: 1 } })"},
        {"\\app\\vorn.config.js", "({ listen: { port: 2 }, settrigger: { delay: 7 } })"},
        {"\\other.js", "({ listen: { port: 3 } })"}});
  auto loaded = LoadEnv("line1", Store());
  ASSERT_FALSE(loaded.error) << loaded.error->Text();
  EnvConfig want = defaults;
  want.Listen.Port = 1;  // "\vorn.config.js" sorts after "\app\vorn.config.js"
  want.Echo.Port = 1;
  want.SetTrigger.DelayTime = 7;
  want.Filename = RepoFile();
  EXPECT_EQ(*loaded.config, want);
}

TEST_F(LoadEnvTest, BadModulesFailWithTheConfigurationSoFar) {
  struct Case {
    const char* module;
    const char* error;
  };
  const Case cases[] = {
      {"const c = { listen: ", "\\vorn.config.js:1:"},
      {"throw new Error('no config')", "Error: no config"},
      {"42", "the module's value is not an object (found an integer)"},
      // Without "export default " the braces are a block: its completion value is the number.
      {"export default { listen: { port: 1 } }", "the module's value is not an object (found an integer)"},
      {"undefined", "the module's value is not an object (found null)"},
      {"({ listen: { port: '6001' } })", "\\vorn.config.js: listen.port: expected an integer, found a text"},
      {"({ listen: { port: 1.5 } })", "listen.port: expected an integer"},
      {"({ mqtt: { clients: [{ name: 'a' }] } })", "mqtt.clients[0].password: missing"},
      {"print('x'); ({})", "ReferenceError: print is not defined"},
  };
  const EnvConfig defaults = WriteDefaults();
  Write(RepoFile(), "[http]\nport = 7000\n");
  for (const auto& c : cases) {
    std::filesystem::remove(Store());
    Push({{"\\vorn.config.js", c.module}});
    auto loaded = LoadEnv("line1", Store());
    ASSERT_TRUE(loaded.error) << c.module;
    EXPECT_NE(loaded.error->Text().find(c.error), std::string::npos) << loaded.error->Text();
    ASSERT_TRUE(loaded.config) << c.module;
    EnvConfig want = defaults;
    want.Listen.Port = 7000;
    want.Filename = RepoFile();
    EXPECT_EQ(*loaded.config, want) << c.module;
  }
}

TEST_F(LoadEnvTest, EndlessModuleIsStoppedAfterTenSeconds) {
  WriteDefaults();
  Push({{"\\vorn.config.js", "for (;;) {}"}});
  auto loaded = LoadEnv("line1", Store());
  ASSERT_TRUE(loaded.error);
  EXPECT_TRUE(loaded.error->Is(js::ErrDeadline)) << loaded.error->Text();
  EXPECT_EQ(loaded.error->Text(), "\\vorn.config.js: script deadline exceeded (10000 ms)");
  EXPECT_TRUE(loaded.config);
}

TEST_F(LoadEnvTest, BrokenFiles) {
  // A malformed main file: no configuration.
  Write(MainFile(), "name = 'x'\n[http\n");
  auto main = LoadEnv("line1", Store());
  ASSERT_TRUE(main.error);
  EXPECT_FALSE(main.config);
  EXPECT_NE(main.error->Text().find(MainFile() + ":2:"), std::string::npos) << main.error->Text();

  Write(MainFile(), "LogExpiration = 'long'\n");
  auto typed = LoadEnv("line1", Store());
  ASSERT_TRUE(typed.error);
  EXPECT_FALSE(typed.config);
  EXPECT_NE(typed.error->Text().find("LogExpiration: expected an integer, found a string"), std::string::npos);

  // A malformed repository file: the configuration so far beside the error.
  Write(MainFile(), "LogExpiration = 10\n");
  Write(RepoFile(), "[http]\nport = = 1\n");
  Push({{"\\vorn.config.js", "({})"}});
  auto repo = LoadEnv("line1", Store());
  ASSERT_TRUE(repo.error);
  EXPECT_NE(repo.error->Text().find(RepoFile() + ":2:"), std::string::npos) << repo.error->Text();
  ASSERT_TRUE(repo.config);
  EXPECT_EQ(repo.config->LogExpiration, 10);
  EXPECT_EQ(repo.config->Listen.Port, 0);
}

TEST_F(LoadEnvTest, StoreFailures) {
  auto missing = LoadEnv("line1", Data() + "/repo/absent/.pd");
  ASSERT_TRUE(missing.error);
  EXPECT_FALSE(missing.config);
  EXPECT_NE(missing.error->Text().find("No such file or directory"), std::string::npos) << missing.error->Text();
  EXPECT_FALSE(fs::exists(MainFile()));  // nothing written before the store opened

  Write(Store(), std::string(8192, 'x'));
  auto corrupt = LoadEnv("line1", Store());
  ASSERT_TRUE(corrupt.error);
  EXPECT_FALSE(corrupt.config);
  EXPECT_TRUE(corrupt.error->Is(kv::ErrNotStore)) << corrupt.error->Text();
}

}  // namespace
}  // namespace vorn::bootconf
