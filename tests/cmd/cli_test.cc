// Start-up cases, run through the built binary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::cmd {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

using Env = std::map<std::string, std::optional<std::string>>;

// Every run starts from a clean environment as far as the tool is concerned.
ProcessResult RunCli(const std::vector<std::string>& args, Env env = {}) {
  ProcessOptions options = krel::testing::ConnectorOptions();
  // Entries from the test are applied last and so replace those that ConnectorOptions set.
  for (auto& [k, v] : env) options.env[k] = v;
  return RunProcess(ConnectorBinary(), args, options);
}

// Lines logged before the environment is applied carry a time stamp whatever
// LOGGING_WITHOUT_TIME says; this drops it.
std::string WithoutTime(const std::string& text) {
  // The match starts at the closing bracket of the level and the replacement puts that bracket
  // back, so "[ERRO] [stamp] text" becomes "[ERRO] text". The eight characters after the T are the
  // time, and the zone is either Z or an offset such as +03:00. Text without a stamp comes back
  // unchanged.
  static const std::regex stamp(R"(\] \[\d{4}-\d{2}-\d{2}T[0-9:]{8}(Z|[+-]\d{2}:\d{2})\] )");
  return std::regex_replace(text, stamp, "] ");
}

using krel::testing::Has;

class CliTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // This initialiser calls dir_.Write, and members are initialised in the order they are declared,
  // so dir_ has to stay above it.
  std::string config_ = dir_.Write("ad-connector.yml", "version: \"1\"\n");
};

TEST_F(CliTest, NoArgumentsPrintsHelpWithoutAnyConfiguration) {
  ProcessResult r = RunCli({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Has(r.out, "krel-ad-connector [command] [arguments]"));
  EXPECT_TRUE(Has(r.out, "/etc/krel/ad-connector.yml"));
  EXPECT_TRUE(Has(r.out, "sudo dpkg -i krel-ad-connector-x.x.x.deb"));
  EXPECT_TRUE(Has(r.out, "journalctl -u krel-ad-connector -f"));
  // The newline, indent and padding tie the match to an entry in the command list rather than to
  // the word somewhere in the prose.
  EXPECT_TRUE(Has(r.out, "\n    preview                 ")) << r.out;
  // These names exist in the tool but must stay out of the help that users see.
  for (const char* hidden : {"generate-test-users", "LOGGING_WITHOUT_TIME", "DEV_MODE"}) {
    EXPECT_FALSE(Has(r.out, hidden)) << hidden;
  }
}

// Unix habits: answered at once, whatever else the line holds, and with no
// configuration read (the path given does not exist).
TEST_F(CliTest, HelpAndVersionFlagsNeedNoConfiguration) {
  struct Case {
    std::vector<std::string> args;
    bool version;
  };
  const Case cases[] = {
      {{"--help"}, false},
      {{"-h"}, false},
      {{"get-users", "--help", "-config", "/nonexistent/ad-connector.yml"}, false},
      {{"--version"}, true},
      {{"-V"}, true},
      {{"sync", "-V", "-config", "/nonexistent/ad-connector.yml"}, true},
  };
  for (const Case& c : cases) {
    // Some cases have a single argument, hence the size check before args[1] is read.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ProcessResult r = RunCli(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (c.version) {
      EXPECT_EQ(r.out, "1.2.0\n");
    } else {
      EXPECT_TRUE(r.out.starts_with("krel-ad-connector — ")) << r.out;
      EXPECT_TRUE(Has(r.out, "krel-ad-connector [command] [arguments]"));
    }
    EXPECT_EQ(r.err, "");
  }
  // The commands of the same names still read the configuration first.
  ProcessResult r = RunCli({"version", "-config", "/nonexistent/ad-connector.yml"});
  // As a plain word, `version` is a command and so fails on the missing file, whereas --version
  // above succeeds with the same path.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "[ERRO] provider.GetConfigIfSet: Error reading YAML file: ")) << r.out;
}

// Under systemd the journal reads each line's priority from its "<N>"
// prefix; nowhere else does a line carry one.
TEST_F(CliTest, JournalPrioritiesWhenStandardOutputIsTheJournalStream) {
  // An empty -config is enough for `version` but not for `get-users`, which gives a run that logs
  // at three levels without needing a directory server.
  const std::vector<std::string> failing = {"get-users", "-config", ""};
  ProcessOptions options = ConnectorOptions();
  options.journal_stream = true;
  ProcessResult r = RunProcess(ConnectorBinary(), failing, options);
  EXPECT_EQ(r.exit_code, 1);
  // The digits are syslog priorities: 6 for information, 3 for an error, 7 for debugging.
  // Comparing the whole output also fixes the order of the lines and rules out extra ones.
  EXPECT_EQ(r.out,
            "<6>[INFO] execute: command: [get-users] args: [-config ]\n"
            "<3>[ERRO] GetUsers.provider.GetConfig: -config flag not set\n"
            "<7>[DEBU] execute.NESTED: -config flag not set\n"
            "<3>[ERRO] execute: get-users failed: -config flag not set\n");
  // What the command prints is not a log line.
  ProcessResult version = RunProcess(ConnectorBinary(), {"version", "-config", "", "-log-level", "1"}, options);
  // Level 1 hides the INFO line, so what remains is the printed version alone, without a prefix.
  EXPECT_EQ(version.out, "1.2.0\n");

  // A missing variable, a well-formed pair that does not match standard output and a text that is
  // no pair at all each have to lead to plain lines.
  const std::map<std::string, std::optional<std::string>> elsewhere[] = {
      {{"JOURNAL_STREAM", std::nullopt}},
      {{"JOURNAL_STREAM", "1:1"}},  // a stream standard output is not
      {{"JOURNAL_STREAM", "garbage"}},
  };
  for (const auto& env : elsewhere) {
    ProcessResult plain = RunCli(failing, env);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_TRUE(plain.out.starts_with("[INFO] execute: command: [get-users]")) << plain.out;
    EXPECT_FALSE(Has(plain.out, "<3>")) << plain.out;
  }
}

TEST_F(CliTest, FlagsWithoutCommand) {
  ProcessResult r = RunCli({"-limit", "5"});
  EXPECT_EQ(r.exit_code, 1);
  // This error is logged before LOGGING_WITHOUT_TIME takes effect, so the stamp is removed before
  // comparing.
  EXPECT_TRUE(WithoutTime(r.out).starts_with("[ERRO] command not passed\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "krel-ad-connector [command] [arguments]"));
}

TEST_F(CliTest, LastPlainWordBeforeFlagsIsTheCommand) {
  ProcessResult r = RunCli({"get-users", "extra", "-limit", "5", "-config", config_});
  EXPECT_EQ(r.exit_code, 1);
  // The log lists the flags by name and not as typed: -limit came first on the command line but is
  // shown after -config.
  EXPECT_TRUE(Has(r.out, "[INFO] execute: command: [extra] args: [-config " + config_ + " -limit 5]\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "[ERRO] execute: unknown comand [extra]\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "[DEBU] execute.NESTED: unknown comand [extra]\n")) << r.out;
}

TEST_F(CliTest, VersionWithExplicitlyEmptyConfig) {
  ProcessResult r = RunCli({"version", "-config", ""});
  EXPECT_EQ(r.exit_code, 0);
  // The blank before the bracket is the separator in front of the empty value. An empty path means
  // that no file is read, so the command runs even where nothing is installed.
  EXPECT_EQ(r.out, "[INFO] execute: command: [version] args: [-config ]\n1.2.0\n");

  // LOG_LEVEL silences the log line but not the version, which is printed and not logged.
  ProcessResult quiet = RunCli({"version", "-config", ""}, {{"LOG_LEVEL", "1"}});
  EXPECT_EQ(quiet.out, "1.2.0\n");

  ProcessResult help = RunCli({"help", "-config", ""});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.out, "check-connect-krel"));
}

TEST_F(CliTest, VersionFailsWhenTheDefaultFileIsMissing) {
  // The default path lies outside the test's own directory, so the case makes sense only on a
  // machine without that file.
  if (std::filesystem::exists("/etc/krel/ad-connector.yml")) GTEST_SKIP() << "a real configuration is installed";
  ProcessResult r = RunCli({"version"});
  EXPECT_EQ(r.exit_code, 1);
  // The whole output is compared: loading fails before the "execute: command" line is logged and
  // before any version is printed.
  EXPECT_EQ(r.out,
            "[ERRO] provider.GetConfigIfSet: Error reading YAML file: open /etc/krel/ad-connector.yml: No such "
            "file or directory\n");
}

TEST_F(CliTest, BadConfigFlagValues) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"version", "-config"}, "[ERRO] can't init provider: -config flag not set value\n"},
      {{"version", "-config", "a.yml", "b.yml"}, "[ERRO] can't init provider: -config flag has more than one value\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunCli(c.args);
    EXPECT_EQ(r.exit_code, 1);
    // WithoutTime changes a text only if it finds a stamp, so a difference proves that there was
    // one.
    EXPECT_NE(r.out, WithoutTime(r.out)) << "logged before LOGGING_WITHOUT_TIME applies";
    EXPECT_EQ(WithoutTime(r.out), c.out);
  }
  // The last -config wins.
  ProcessResult r = RunCli({"version", "-config", dir_.File("missing.yml"), "-config", config_});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("1.2.0\n"));
}

TEST_F(CliTest, BrokenConfigurationFilesStopStartUp) {
  std::string garbage;
  // The bytes look random but are the same in each run. As 131 is odd, every 256 steps go through
  // all byte values once, starting with 7, 138, 13, so the 2048 bytes hold each value eight times,
  // control characters and invalid UTF-8 included.
  for (int i = 0; i < 2048; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  struct Case {
    std::string path;
    std::string expect;
  };
  // An empty file is a valid configuration, marked here by an empty `expect`. The port of 70000 is
  // well-formed YAML but does not fit the 16 bits of a port number, and it is reported as a
  // parsing error; the batch count of 5 parses and is then refused by the limit of 10. A directory
  // can be opened but not read, so its message says "read" where a missing file gives "open".
  const Case cases[] = {
      {dir_.Write("empty.yml", ""), ""},
      {dir_.Write("text.yml", "this is not a configuration"), "Error parsing YAML file: "},
      {dir_.Write("broken.yml", "ldap: {url: [x"), "Error parsing YAML file: "},
      {dir_.Write("port.yml", "ldap:\n  port: 70000\n"), "Error parsing YAML file: "},
      {dir_.Write("garbage.yml", garbage), "Error parsing YAML file: "},
      {dir_.Write("limits.yml", "params:\n  processing_users_batch_count: 5\n"),
       "specified value is less than allowed for `params.processing_users_batch_count`. Minimum/maximum values: "
       "10/500"},
      {dir_.Dir().string(), "Error reading YAML file: read " + dir_.Dir().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunCli({"version", "-config", c.path});
    if (c.expect.empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.path << "\n" << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_TRUE(r.out.starts_with("[ERRO] provider.GetConfigIfSet: " + c.expect)) << r.out;
    // The version must not appear, since a refused configuration has to stop the tool before the
    // command runs.
    EXPECT_FALSE(Has(r.out, "1.2.0")) << r.out;
  }
}

TEST_F(CliTest, UnreadableConfigurationFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  // Mode 0000 takes read permission from the owner too, which is the user the test runs as.
  std::string path = dir_.Write("locked.yml", "version: 1\n", 0000);
  ProcessResult r = RunCli({"version", "-config", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "Permission denied")) << r.out;
}

TEST_F(CliTest, LogLevelPrecedenceAndBadValues) {
  std::string debug_file = dir_.Write("debug.yml", "log_level: -1\n");
  std::string error_file = dir_.Write("error.yml", "log_level: 1\n");
  // This line serves as a probe for the level in force: it appears at -1 and 0 and is missing at
  // 1.
  const std::string info_line = "[INFO] execute: command: [version]";
  struct Case {
    std::vector<std::string> args;
    Env env;
    bool info_shown;
    std::string message;  // an error line expected in the output
  };
  // The flag goes before LOG_LEVEL, and LOG_LEVEL before the file. In the first row the file says
  // -1 and the environment 1, so the line is hidden; in the third both say 1 and the flag's 0
  // brings it back. A rejected value is reported and the file's level is used, so error_file hides
  // the line while config_, which sets no level, shows it.
  const Case cases[] = {
      {{"version", "-config", debug_file}, {{"LOG_LEVEL", "1"}}, false, ""},
      {{"version", "-config", error_file}, {}, false, ""},
      {{"version", "-config", error_file, "-log-level", "0"}, {{"LOG_LEVEL", "1"}}, true, ""},
      {{"version", "-config", error_file, "-log-level", "-1"}, {}, true, ""},
      {{"version", "-config", config_}, {{"LOG_LEVEL", "abc"}}, true,
       "[ERRO] Invalid value of environment variable LOG_LEVEL=abc. Can be int\n"},
      {{"version", "-config", config_, "-log-level", "2"}, {}, true,
       "[ERRO] Invalid value of environment variable LOG_LEVEL=2. Can be one of [-1|0|1]\n"},
      // An integer has one sign at most.
      {{"version", "-config", config_}, {{"LOG_LEVEL", "+-1"}}, true,
       "[ERRO] Invalid value of environment variable LOG_LEVEL=+-1. Can be int\n"},
      {{"version", "-config", error_file, "-log-level", "+-1"}, {}, false,
       "[ERRO] Invalid value of environment variable LOG_LEVEL=+-1. Can be int\n"},
      // The flag's text is rejected, LOG_LEVEL is not read, the file's level applies.
      {{"version", "-config", error_file, "-log-level", "x"}, {{"LOG_LEVEL", "0"}}, false,
       "[ERRO] Invalid value of environment variable LOG_LEVEL=x. Can be int\n"},
      // -log-level swallows the rest of the line: "5" is the level, -limit no flag.
      {{"version", "-config", config_, "-log-level", "-1", "-limit", "5"}, {}, true,
       "[ERRO] Invalid value of environment variable LOG_LEVEL=5. Can be one of [-1|0|1]\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunCli(c.args, c.env);
    // A bad level is reported but does not fail the run: each case still exits with 0 and prints
    // the version last.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Has(r.out, info_line), c.info_shown) << r.out;
    if (!c.message.empty()) {
      EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    }
    EXPECT_TRUE(r.out.ends_with("1.2.0\n")) << r.out;
  }
  // Repeats the last row of the table to look at the logged arguments, where the flag's name is
  // printed before each of its values. Three times -log-level therefore means one flag with three
  // values.
  ProcessResult swallowed = RunCli({"version", "-config", config_, "-log-level", "-1", "-limit", "5"});
  EXPECT_TRUE(Has(swallowed.out, "args: [-config " + config_ + " -log-level -1 -log-level -limit -log-level 5]"))
      << swallowed.out;
}

TEST_F(CliTest, EnvironmentSwitches) {
  ProcessResult bad = RunCli({"version", "-config", config_}, {{"CLI_MODE", "yes"}});
  EXPECT_TRUE(Has(bad.out, "[ERRO] invalid value of environment variable CLI_MODE=yes. Can be one of "
                           "[false|true|0|1]\n"))
      << bad.out;
  // The bad value is only reported; the command is still carried out.
  EXPECT_TRUE(Has(bad.out, "[INFO] execute:"));

  // "T" counts as true although the error message above lists only four spellings.
  ProcessResult coloured = RunCli({"version", "-config", config_}, {{"CLI_MODE", "T"}});
  // The escape sequences are the standard terminal codes for green and for resetting the colour,
  // and they enclose the level alone.
  EXPECT_TRUE(Has(coloured.out, "\x1b[0;32m[INFO]\x1b[0m execute:")) << coloured.out;

  ProcessResult timed = RunCli({"version", "-config", config_}, {{"LOGGING_WITHOUT_TIME", "0"}});
  // A second bracket straight after the level is where the time stamp begins.
  EXPECT_TRUE(timed.out.starts_with("[INFO] [")) << timed.out;

  ProcessResult bad_time = RunCli({"version", "-config", config_}, {{"LOGGING_WITHOUT_TIME", "nope"}});
  EXPECT_TRUE(Has(bad_time.out, "invalid value of environment variable LOGGING_WITHOUT_TIME=nope"));
  EXPECT_TRUE(Has(bad_time.out, "[INFO] [")) << "a bad value leaves the time stamp on";
}

TEST_F(CliTest, DevModeWaitsForASignalAfterTheCommand) {
  // Built from plain ProcessOptions instead of ConnectorOptions, so the variables that the
  // expected lines depend on are spelled out here.
  ProcessOptions options;
  options.env = {{"DEV_MODE", "1"}, {"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", std::nullopt},
                 {"CLI_MODE", std::nullopt}};
  // RunProcess waits for the end, which in this mode comes only with a signal, so the test has to
  // hold on to the running process itself.
  krel::testing::Process p(ConnectorBinary(), {"no-such-command", "-config", config_}, options);
  // The signal may be sent only after this line has appeared; an earlier one could hit the command
  // instead of the wait that follows it.
  ASSERT_TRUE(p.WaitForOutput("[INFO] ... application completed\n", 30s));
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait();
  // The status is that of the unknown command, kept through the wait, and not one derived from
  // SIGTERM.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "[INFO] dev-mode enabled\n[INFO] cli-mode: false\n[INFO] log-level: -1\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "unknown comand [no-such-command]"));
}

TEST_F(CliTest, DevModeSuccessExitsZeroOnSignal) {
  ProcessOptions options;
  options.env = {{"DEV_MODE", "true"}, {"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "0"}};
  krel::testing::Process p(ConnectorBinary(), {"version", "-config", config_}, options);
  ASSERT_TRUE(p.WaitForOutput("application completed", 30s));
  // A different stop signal from the case above. By default SIGHUP would kill the process, so the
  // exit status 0 below shows that it was taken as the request to finish and that the command's
  // success was kept.
  p.Signal(SIGHUP);
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "[INFO] log-level: 0\n")) << r.out;
}

}  // namespace
}  // namespace krel::cmd
