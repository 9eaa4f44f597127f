/*
 * The tests check the log lines written through Parameterized: their layout, level filter, names
 * and fields, colours, and the switch to a log file. Level, time display, CLI mode, file path and
 * output are settings shared by all loggers, whereas a name and its fields belong to one logger
 * value. Most tests capture the output with LogCapture and compare whole lines or single writes.
 * The file tests call SetLogFile before WriteToFile, and Close brings the output back from the
 * file.
 */
#include "logger/parameterized.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace krel::logger {
namespace {

using krel::testing::LogCapture;
using krel::testing::TempDir;

struct Point {
  int X;
  std::string Label;
};

}  // namespace
}  // namespace krel::logger

// A specialisation of fmt::formatter cannot be declared inside krel::logger, so the namespaces are
// closed around it. It has to come before the first With that is given a Point.
template <>
struct fmt::formatter<krel::logger::Point> : fmt::formatter<std::string_view> {
  auto format(const krel::logger::Point& p, fmt::format_context& ctx) const {
    // Doubled braces print as single ones, so Point{3, "q"} becomes {X:3 Label:q}.
    return fmt::format_to(ctx.out(), "{{X:{} Label:{}}}", p.X, p.Label);
  }
};

namespace krel::logger {
namespace {

TEST(LoggerLineTest, LayoutWithoutTime) {
  LogCapture log;
  SetHideTime(true);
  Parameterized("LDAPProvider")
      .Named("searchEntries")
      .With("baseDN", "ou=staff")
      .With("filter", "(objectClass=user)")
      .With("pagingSize", 100)
      .Debug("context canceled");
  Parameterized().Error("command not passed");
  Parameterized("execute").Info("command: [{}] args: [{}]", "version", "-config /x.yml");

  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "[DEBU] LDAPProvider.searchEntries: [baseDN:ou=staff,filter:(objectClass=user),"
                             "pagingSize:100] context canceled",
                             "[ERRO] command not passed",
                             "[INFO] execute: command: [version] args: [-config /x.yml]",
                         }));
}

TEST(LoggerLineTest, TimeStampIsRFC3339WithLocalOffset) {
  LogCapture log;
  Parameterized("execute").Info("hello");
  // The zone part may be Z or an offset, so the test passes in whatever zone the machine uses.
  const std::regex layout(
      R"(\[INFO\] \[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})\] execute: hello)");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(log.Lines()[0], layout)) << log.Lines()[0];
}

TEST(LoggerLineTest, TimeStampFollowsTheZone) {
  // The zone comes from TZ; a fixed-offset zone makes the offset certain.
  LogCapture log;
  ::setenv("TZ", "<+03>-3", 1);
  ::tzset();
  // POSIX TZ values count hours west of Greenwich, so "-3" means three hours east and prints as
  // +03:00; "<+03>" is just the zone's name. The second line must show Z, so the zone is not fixed
  // by the first line written.
  Parameterized().Info("x");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  Parameterized().Info("y");
  ::unsetenv("TZ");
  ::tzset();
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(T\d{2}:\d{2}:\d{2}\+03:00\] x$)"))) << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(T\d{2}:\d{2}:\d{2}Z\] y$)"))) << lines[1];
}

TEST(LoggerLevelTest, MinimumLevelFilters) {
  struct Case {
    Level min;
    std::vector<std::string> want;
  };
  // Nested writes at debug level, so its line appears only in the first case.
  const Case cases[] = {
      {kDebug, {"[DEBU] c: d", "[INFO] c: i", "[ERRO] c: e", "[DEBU] c.NESTED: n"}},
      {kInfo, {"[INFO] c: i", "[ERRO] c: e"}},
      {kError, {"[ERRO] c: e"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    SetHideTime(true);
    SetLevel(c.min);
    Parameterized l("c");
    l.Debug("d");
    l.Info("i");
    l.Error("e");
    l.Nested("n");
    EXPECT_EQ(log.Lines(), c.want) << "level " << int(c.min);
  }
}

TEST(LoggerLevelTest, LevelAsUnsignedByteIsDebug) {
  LogCapture log;
  SetHideTime(true);
  // 255 is the byte pattern of -1 in eight bits. If it were taken as a large positive level, the
  // debug line would be filtered out.
  SetLevel(static_cast<Level>(static_cast<std::uint8_t>(255)));
  Parameterized().Debug("shown");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[DEBU] shown"});
}

TEST(LoggerNameTest, NamedWithAndNested) {
  struct Case {
    Parameterized logger;
    std::string want;
  };
  const Parameterized provider("LDAPProvider");
  // Names are trimmed, Unicode spaces included, and joined with a dot. An empty name still adds
  // its dot, as in "Processor.", but a logger without a name gets none. Fields keep the order of
  // the With calls and survive a later Named.
  const Case cases[] = {
      {provider.Named("  Scan "), "[INFO] LDAPProvider.Scan: m"},
      {Parameterized().Named("Scan"), "[INFO] Scan: m"},
      {Parameterized("Processor").Named(""), "[INFO] Processor.: m"},
      {Parameterized("a").Named("\u00a0b\u3000"), "[INFO] a.b: m"},
      {Parameterized().With("a", 1).With("b", 2), "[INFO] [a:1,b:2] m"},
      {Parameterized("x").With("ok", true).With("err", base::Error::New("boom")), "[INFO] x: [ok:true,err:boom] m"},
      {Parameterized("x").With("p", Point{3, "q"}), "[INFO] x: [p:{X:3 Label:q}] m"},
      {provider.With("k", "v").Named("connect"), "[INFO] LDAPProvider.connect: [k:v] m"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    SetHideTime(true);
    c.logger.Info("m");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.want});
  }
}

TEST(LoggerNameTest, DerivedLoggersLeaveTheOriginalAlone) {
  LogCapture log;
  SetHideTime(true);
  const Parameterized base("Sync");
  // With and Named return new loggers, so base keeps its bare name and has no fields, as the
  // Nested line and the last check show.
  auto child = base.With("a", 1).Named("run");
  base.Nested("trace");
  Parameterized().Nested("top");
  child.Info("c");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[DEBU] Sync.NESTED: trace", "[DEBU] NESTED: top",
                                                   "[INFO] Sync.run: [a:1] c"}));
  EXPECT_TRUE(base.Params().empty());
}

TEST(LoggerMessageTest, ReadyTextIsWrittenAsIsAndEndsWithOneLineFeed) {
  LogCapture log;
  SetHideTime(true);
  // A message without arguments is not treated as a format string, so "{}" and "%s" come out
  // untouched. Its own line feed is not doubled.
  Parameterized("provider.GetConfigIfSet").Error("Error reading YAML file: open x: {} 100% %s\n");
  Parameterized().Info("two\nlines");
  EXPECT_EQ(log.Writes(), (std::vector<std::string>{
                              "[ERRO] provider.GetConfigIfSet: Error reading YAML file: open x: {} 100% %s\n",
                              "[INFO] two\nlines\n",
                          }));
}

TEST(LoggerLabelTest, CliModeColoursLabels) {
  LogCapture log;
  SetHideTime(true);
  SetCLIMode(true);
  Parameterized().Debug("d");
  Parameterized().Info("i");
  Parameterized().Error("e");
  EXPECT_EQ(log.Writes(), (std::vector<std::string>{
                              "\x1b[1;34m[DEBU]\x1b[0m d\n",
                              "\x1b[0;32m[INFO]\x1b[0m i\n",
                              "\x1b[0;31m[ERRO]\x1b[0m e\n",
                          }));
  // Seven characters set the colour, six are the label and four reset the colour, 17 in all. A
  // level that is none of the three has an empty label.
  for (Level l : {kDebug, kInfo, kError}) EXPECT_EQ(Label(l).size(), 17u);
  EXPECT_EQ(Label(5), "");
}

TEST(LoggerConcurrencyTest, LinesNeverInterleave) {
  LogCapture log;
  SetHideTime(true);
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Parameterized l = Parameterized("worker").With("id", t);
      // Each thread repeats a letter of its own, thread 0 'a' up to thread 7 'h', so text from
      // another thread can be told apart.
      for (int i = 0; i < kLines; ++i) l.Info("line {} {}", i, std::string(200, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  auto writes = log.Writes();
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(kThreads * kLines));
  // One captured letter and 199 repeats of it make the 200 characters. A write that mixes two
  // threads does not match, and the check in the loop ties the letter to the id: 3 goes with 'd'.
  const std::regex whole(R"(\[INFO\] worker: \[id:(\d)\] line \d+ ([a-h])\2{199}\n)");
  for (const std::string& w : writes) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(w, m, whole)) << w;
    EXPECT_EQ(m[2].str()[0] - 'a', std::stoi(m[1].str()));
  }
}

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as empty text, the same as an empty file.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LoggerFileTest, WriteToFileAppendsAndTakesOverFromTheWriter) {
  TempDir dir;
  std::string path = dir.Write("service.log", "earlier\n");
  LogCapture log;
  SetHideTime(true);
  SetCLIMode(true);
  SetLogFile(path);
  mode_t old = ::umask(0);
  WriteToFile();
  ::umask(old);
  Parameterized("Sync").Info("to file");
  Close();
  Parameterized("Sync").Info("after close");

  // The old content stays in front, so the file is opened for appending. The colour codes go into
  // the file as well, and the line logged after Close is not there.
  EXPECT_EQ(ReadAll(path), "earlier\n\x1b[0;32m[INFO]\x1b[0m Sync: to file\n");
  EXPECT_EQ(log.Text(), "");  // the captured writer was replaced, then standard output came back
}

// A new log file is for root and its group whatever the umask; one that
// exists keeps the mode its operator chose.
TEST(LoggerFileTest, NewFileIsForOwnerAndGroupExistingKeepsItsMode) {
  TempDir dir;
  LogCapture log;
  struct Case {
    std::string name;
    int existing_mode;  // -1: no file yet
    mode_t want;
  };
  for (const Case& c : {Case{"new.log", -1, 0640}, Case{"kept.log", 0604, 0604}}) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    if (c.existing_mode >= 0) {
      // The mode asked for at creation can be cut by the umask, so chmod sets it exactly. 0604
      // differs from the 0640 of a new file, so a mode reset by WriteToFile would show.
      dir.Write(c.name, "", c.existing_mode);
      ::chmod(path.c_str(), static_cast<mode_t>(c.existing_mode));
    }
    SetLogFile(path);
    // With the umask at 0, the mode must come from WriteToFile itself. Under a umask of 022, a
    // file created with 0660 would also end up as 0640 and hide the difference.
    mode_t old = ::umask(0);
    WriteToFile();
    ::umask(old);
    Close();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
  }
}

TEST(LoggerFileTest, UnopenableFileIsLoggedAndOutputStays) {
  TempDir dir;
  LogCapture log;
  SetHideTime(true);
  SetLogFile(dir.File("missing-dir/x.log"));
  // The directory is missing and is not created. The failure is logged to the output still in use,
  // which then goes on taking lines.
  WriteToFile();
  Parameterized().Info("still here");
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[ERRO] logger: can't open file for logs: ")) << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos);
  EXPECT_EQ(lines[1], "[INFO] still here");
}

TEST(LoggerFileTest, EmptyPathKeepsOutput) {
  LogCapture log;
  SetHideTime(true);
  // No path is set in this test. WriteToFile then changes nothing and logs no error, as the single
  // captured line shows.
  WriteToFile();
  Parameterized().Info("kept");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[INFO] kept"});
}

}  // namespace
}  // namespace krel::logger
