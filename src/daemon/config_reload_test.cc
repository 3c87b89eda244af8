#include "daemon/config_reload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/captured_log.h"
#include "base/testing/test_files.h"
#include "config/startup.h"
#include "schedule/crontab.h"

namespace backup_monitor {
namespace {

using testing::TempDir;
using testing::WriteText;

class ConfigReloadTest : public ::testing::Test {
 protected:
  ConfigReloadTest() {
    WritePassword("one");
    WriteConfig("a", false);
  }

  void WritePassword(const std::string& password) {
    WriteText(password_path_, password + "\n");
    ::chmod(password_path_.c_str(), 0600);
  }
  void WriteConfig(const std::string& instance, bool log_severities) {
    WriteText(config_path_, "app:\n  instance: " + instance + "\n  schedule: \"@hourly\"\n" +
                                "  log_severities: " + (log_severities ? "true" : "false") +
                                "\nnotify:\n  email:\n    smtp_password_file: " + password_path_ +
                                "\n");
  }

  // A reloader for the configuration the file holds now, whose runs record what they ran with.
  ConfigReloader Loaded() {
    Result<Startup> loaded = LoadStartup(config_path_);
    EXPECT_TRUE(loaded) << loaded.error().text();
    return ConfigReloader(config_path_, std::move(loaded->config), [this](const Config& cfg) {
      runs_.push_back(cfg.App.Instance + "/" + cfg.Notify.Email.SMTPPassword);
    });
  }

  // What `job` ran with.
  std::string RunOf(const Scheduler::Job& job) {
    job();
    return runs_.back();
  }

  TempDir dir_;
  const std::string config_path_ = dir_ / "config.yaml";
  const std::string password_path_ = dir_ / "password";
  std::vector<std::string> runs_;
  ElapsedTimeSleeper sleeper_;
  // Takes the reloaded schedule; never started, since these tests fire the jobs themselves.
  Scheduler scheduler_{*ParseCrontab("@hourly"), [] {}, SystemClock(), sleeper_};
};

// The secret files are read again too, even when the configuration file itself is unchanged.
TEST_F(ConfigReloadTest, NewRunsGetTheReloadedConfigurationAndRunsUnderWayKeepTheirs) {
  ConfigReloader reloader = Loaded();
  const Scheduler::Job started_before = reloader.Job();

  WritePassword("two");
  CapturedLog log;
  reloader.Reload(scheduler_);
  WriteConfig("b", false);
  reloader.Reload(scheduler_);

  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Config reloaded", "Config reloaded"}));
  EXPECT_EQ(log.Severities(), (std::vector<Severity>{Severity::kInfo, Severity::kInfo}));
  EXPECT_EQ(RunOf(reloader.Job()), "b/two");
  EXPECT_EQ(RunOf(started_before), "a/one");
}

// Each fault is one line, at the severity that app.log_severities of the configuration in force
// gives it (the refused file asks for severities in each case), and the runs go on with the
// configuration in force.
TEST_F(ConfigReloadTest, ARefusedConfigurationIsOneLineAndChangesNothing) {
  struct Case {
    std::string name;
    std::string yaml;  // empty: no file at all
    std::string line;
  };
  const std::string fine = "app:\n  instance: b\n  log_severities: true\n";
  const std::vector<Case> cases = {
      {"no file", "",
       "Failed to reload config: open " + config_path_ + ": no such file or directory"},
      {"not YAML", "app: [\n",
       "Failed to reload config: yaml: line 1: did not find expected node content"},
      {"schedule", fine + "  schedule: \"0 5 * * 7\"\n",
       "Failed to reload config: invalid crontab expression: end of range (7) above maximum (6): "
       "7"},
      {"secret file readable by others",
       fine + "  schedule: \"@daily\"\nnotify:\n  email:\n    smtp_password_file: " +
           password_path_ + "\n",
       "Failed to reload config: notify.email.smtp_password_file: " + password_path_ +
           " is readable by others (mode 0644); chmod o-rwx it"},
  };
  for (const bool log_severities : {false, true}) {
    WritePassword("one");
    WriteConfig("a", log_severities);
    ConfigReloader reloader = Loaded();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (log_severities ? ", with severities" : ""));
      std::remove(config_path_.c_str());
      if (!c.yaml.empty()) WriteText(config_path_, c.yaml);
      ::chmod(password_path_.c_str(), c.name == "secret file readable by others" ? 0644 : 0600);
      CapturedLog log;
      reloader.Reload(scheduler_);
      EXPECT_EQ(log.Messages(), std::vector<std::string>{c.line});
      EXPECT_EQ(log.Severities(),
                std::vector<Severity>{log_severities ? Severity::kErr : Severity::kInfo});
      EXPECT_EQ(RunOf(reloader.Job()), "a/one");
    }
  }
}

}  // namespace
}  // namespace backup_monitor
