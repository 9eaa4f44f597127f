// The deletion safeguard end to end: the built binary's sync-once against a
// real slapd whose users are deleted between runs, uploading to a fake
// integration API.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "safeguard/baseline.h"
#include "safeguard/snapshot_state.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/file_facts.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::safeguard {
namespace {

using namespace krel::testing;

// How long a test waits for a run to reach its upload.
constexpr std::chrono::seconds kUploadWait{60};

constexpr const char* kWayPastText = "run `krel-ad-connector sync-once -allow-drop true` once";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class SafeguardSyncOnceTest : public ::testing::Test {
 protected:
  void StartDirectory(int users, bool hide_users = false) {
    slapd_.AddUsers(1, users);
    if (hide_users) slapd_.HideUsersFromReader();
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching();
    SetSection(fmt::format("safeguard:\n  state_file: {}\n", state_file_));
    api_.SetEnvelopeOpener(
        [](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  }

  void SetSection(const std::string& section) {
    // With a schedule, check-config has nothing to say: the only error lines
    // of a run are its own.
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  token: safeguard-token\nautomation:\n  schedule:\n    - 0 3 * * * full\n{}",
        api_.URL("/upload"), section);
  }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt}};
    options.cwd = dir_.Dir().string();
    return options;
  }
  std::vector<std::string> Args(const std::string& command, std::vector<std::string> more) const {
    std::vector<std::string> args = {command, "-config", config_.Write(dir_)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  ProcessResult SyncOnce(std::vector<std::string> more = {}) {
    return RunProcess(ConnectorBinary(), Args("sync-once", std::move(more)), Options());
  }
  std::unique_ptr<Process> StartSyncOnce() {
    return std::make_unique<Process>(ConnectorBinary(), Args("sync-once", {}), Options());
  }
  ProcessResult Preview(std::vector<std::string> more = {}) {
    return RunProcess(ConnectorBinary(), Args("preview", std::move(more)), Options());
  }
  // sync-once with files limited to `kib` KiB, as on a disk with that much
  // room left: a write past it fails (EFBIG, the signal it raises ignored).
  ProcessResult SyncOnceWithFilesUpTo(int kib) {
    std::vector<std::string> args = {"-c", fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", kib),
                                     ConnectorBinary()};
    for (std::string& arg : Args("sync-once", {})) args.push_back(std::move(arg));
    return RunProcess("/bin/bash", args, Options());
  }
  // The names in the state's directory.
  std::vector<std::string> StateNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Dir() / "state")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The records and the sync ID of the package the API received last.
  std::pair<std::size_t, std::string> LastUpload() {
    auto requests = api_.Requests();
    EXPECT_FALSE(requests.empty());
    if (requests.empty() || requests.back().parts.size() != 1) return {};
    const auto& opened = requests.back().parts[0].opened;
    EXPECT_TRUE(opened && *opened);
    if (!opened || !*opened) return {};
    auto view = sync::ReadPackage(**opened);
    EXPECT_TRUE(view) << view.error().Message();
    if (!view) return {};
    return {view->records.size(), YAML::Load(view->metadata)["sync_id"].as<std::string>()};
  }

  SnapshotState State() {
    auto state = ReadSnapshotState(state_file_);
    EXPECT_TRUE(state && state->has_value()) << (state ? "no state file" : state.error().Message());
    return state && state->has_value() ? **state : SnapshotState{};
  }

  // The run went and the state now names the uploaded snapshot.
  void ExpectAccepted(const ProcessResult& r, std::size_t records) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("data has been sent\n"), std::string::npos) << r.out;
    auto [uploaded, sync_id] = LastUpload();
    EXPECT_EQ(uploaded, records);
    const SnapshotState state = State();
    EXPECT_EQ(state.records, records);
    EXPECT_EQ(state.sync_id, sync_id);
    // The per-user file beside it holds the same snapshot, user by user.
    auto baseline = ReadBaseline(state_file_, true, std::nullopt);
    ASSERT_TRUE(baseline) << baseline.error().Message();
    ASSERT_TRUE(baseline->users);
    EXPECT_EQ(baseline->users->entries.size(), records);
    EXPECT_EQ(baseline->users->sync_id, sync_id);
    EXPECT_EQ(FileMode(state_file_ + ".users"), 0600u);
  }

  TempDir dir_;
  const std::string state_file_ = (dir_.Dir() / "state" / "state.json").string();
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

// First run accepted and remembered; a 10% drop passes; a 30% drop is refused
// with nothing sent; -allow-drop true sends it and moves the state; the next
// run compares with that snapshot.
TEST_F(SafeguardSyncOnceTest, RefusesALargeDropUntilTheOperatorLetsItThrough) {
  StartDirectory(100);

  ProcessResult r = SyncOnce();
  ExpectAccepted(r, 100);
  EXPECT_EQ(api_.RequestCount(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(state_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir_.Dir() / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ASSERT_EQ(slapd_.DeleteUsers(1, 10), "");
  r = SyncOnce();
  ExpectAccepted(r, 90);
  EXPECT_EQ(api_.RequestCount(), 2u);
  const std::string accepted_id = State().sync_id;

  ASSERT_EQ(slapd_.DeleteUsers(11, 27), "");
  r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.out.find("data has been sent"), std::string::npos) << r.out;
  EXPECT_EQ(api_.RequestCount(), 2u) << "a refused snapshot sends nothing";
  // One error line with both counts, the drop and the way past it, and the
  // line that closes the failed command with the same reason.
  EXPECT_EQ(Occurrences(r.out, "[ERRO] Safeguard."), 1u) << r.out;
  EXPECT_EQ(Occurrences(r.out, "[ERRO]"), 2u) << r.out;
  EXPECT_NE(r.out.find("\n[ERRO] execute: sync-once failed: safeguard refused the snapshot: "), std::string::npos)
      << r.out;
  const std::size_t at = r.out.find("[ERRO] Safeguard.check: safeguard refused the snapshot: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find(fmt::format("the snapshot has 63 users, the last accepted one ({}) had 90: 27 removed (30.0%), "
                                  "0 added, 0 changed; more than max_drop_percent 20%; nothing was sent",
                                  accepted_id)),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(kWayPastText), std::string::npos) << line;
  EXPECT_EQ(State().records, 90u);
  EXPECT_EQ(State().sync_id, accepted_id);

  r = SyncOnce({"-allow-drop", "true"});
  ExpectAccepted(r, 63);
  EXPECT_EQ(api_.RequestCount(), 3u);
  EXPECT_NE(r.out.find("safeguard would refuse the snapshot: the snapshot has 63 users"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sent all the same, as -allow-drop true asks"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[ERRO]"), std::string::npos) << r.out;

  // -allow-drop false is the default, and the comparison is now with 63.
  r = SyncOnce({"-allow-drop", "false"});
  ExpectAccepted(r, 63);
  EXPECT_EQ(api_.RequestCount(), 4u);
}

// A state of an earlier version is compared by count once; from then on
// users are compared by id, so churn that keeps the count (30 users gone, 30
// others come) no longer passes, and max_removed limits removals by number.
TEST_F(SafeguardSyncOnceTest, ChurnIsRefusedOnceUsersAreComparedById) {
  StartDirectory(100);
  std::filesystem::create_directories(dir_.Dir() / "state");
  dir_.Write("state/state.json",
             R"({"sync_id": "earlier-version-id", "finished_at": "2026-03-05T14:07:09Z", "records": 100})", 0600);
  ProcessResult r = SyncOnce();
  ExpectAccepted(r, 100);
  EXPECT_NE(r.out.find("[INFO] Safeguard.check: the safeguard state " + state_file_ +
                       " was written by an earlier version and has no per-user file: this run is compared by user "
                       "count, the next ones user by user"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the last accepted one (earlier-version-id) had 100: 0.0% fewer: sent"), std::string::npos)
      << r.out;
  const std::string accepted_id = State().sync_id;

  ASSERT_EQ(slapd_.DeleteUsers(1, 30), "");
  ASSERT_EQ(slapd_.AddUsersNow(101, 30), "");
  struct Case {
    std::string section;
    std::optional<std::string> refused_for;  // none: sent
  };
  const Case cases[] = {
      {"", "more than max_drop_percent 20%"},
      {"  max_drop_percent: 100\n  max_removed: 29\n", "more than max_removed 29"},
      {"  max_drop_percent: 100\n  max_removed: 30\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SetSection(fmt::format("safeguard:\n  state_file: {}\n{}", state_file_, c.section));
    r = SyncOnce();
    EXPECT_EQ(r.out.find("earlier version"), std::string::npos) << "only once: " << r.out;
    const std::string counts = fmt::format(
        "the snapshot has 100 users, the last accepted one ({}) had 100: 30 removed (30.0%), 30 added, 0 changed",
        accepted_id);
    if (!c.refused_for) {
      ExpectAccepted(r, 100);
      EXPECT_NE(r.out.find("[INFO] Safeguard.check: " + counts + ": sent"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(api_.RequestCount(), 1u) << "a refused snapshot sends nothing";
    EXPECT_NE(r.out.find("[ERRO] Safeguard.check: safeguard refused the snapshot: " + counts + "; " +
                         *c.refused_for + "; nothing was sent."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(kWayPastText), std::string::npos) << r.out;
  }
}

// The bind account lost its read rights on the users: the directory answers
// with success and no entries, and the very first run is refused.
TEST_F(SafeguardSyncOnceTest, ABindAccountThatSeesNoUsersIsRefusedOnTheFirstRun) {
  StartDirectory(20, /*hide_users=*/true);
  ProcessResult r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(api_.RequestCount(), 0u);
  EXPECT_NE(r.out.find("[ERRO] Safeguard.check: safeguard refused the snapshot: the snapshot has 0 users, no "
                       "snapshot was accepted before; fewer than min_users 1; nothing was sent"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(state_file_));
}

// A damaged state file or per-user file fails the next run before anything
// is sent, naming the file; neither is taken for "no previous snapshot".
TEST_F(SafeguardSyncOnceTest, AStateThatCannotBeUsedFailsTheRunWithTheFilesName) {
  StartDirectory(5);
  ExpectAccepted(SyncOnce(), 5);
  const std::string users_file = state_file_ + ".users";
  std::string flipped = FileContent(users_file);
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  struct Case {
    std::string name;
    std::string content;
    std::string says;
  };
  const Case cases[] = {
      {"state/state.json.users", flipped,
       "safeguard per-user state file " + users_file +
           " cannot be used: it is corrupt: its checksum does not match its content"},
      {"state/state.json", "{\"sync_id\": \"x\", \"records\": ",
       "safeguard state file " + state_file_ + " cannot be used: not valid JSON"},
  };
  for (const Case& c : cases) {
    dir_.Write(c.name, c.content, 0600);
    ProcessResult r = SyncOnce();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(api_.RequestCount(), 1u) << c.name;
    EXPECT_NE(r.out.find("[ERRO] SyncOnce.safeguard.GuardHooks: " + c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no snapshot was accepted before"), std::string::npos) << r.out;
  }
}

// No directory can be made where the state is to go (not even by root):
// the run fails at once, before the directory is read or anything is sent.
TEST_F(SafeguardSyncOnceTest, AStateThatCannotBeWrittenStopsTheRunBeforeItSends) {
  StartDirectory(5);
  const std::string unwritable = "/proc/self/krel-safeguard-state/state.json";
  SetSection(fmt::format("safeguard:\n  state_file: {}\n", unwritable));
  ProcessResult r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(api_.RequestCount(), 0u);
  EXPECT_EQ(r.out.find("data has been sent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(fmt::format("[ERRO] SyncOnce.safeguard.GuardHooks: safeguard state file {} cannot be written: "
                                   "mkdir /proc/self/krel-safeguard-state: No such file or directory",
                                   unwritable)),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("LDAPProvider"), std::string::npos) << "the directory is not read: " << r.out;
}

// A second run while the first uploads fails at once on the lock, reading
// nothing; the state then names what the platform got last.
TEST_F(SafeguardSyncOnceTest, TwoRunsAtOnceOneFailsOnTheLock) {
  StartDirectory(20);
  api_.SetNeverAnswer(true);
  auto first = StartSyncOnce();
  ASSERT_TRUE(api_.WaitForRequests(1, kUploadWait));

  ProcessResult second = SyncOnce();
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_NE(second.out.find("[ERRO] SyncOnce.safeguard.GuardHooks: another run holds the lock of the safeguard "
                            "state " + state_file_ + "\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("LDAPProvider"), std::string::npos) << second.out;
  EXPECT_EQ(api_.RequestCount(), 1u);

  api_.SetNeverAnswer(false);
  ExpectAccepted(first->Wait(), 20);
  // The lock went with the first run.
  ExpectAccepted(SyncOnce(), 20);
  EXPECT_EQ(api_.RequestCount(), 2u);
}

// The platform accepted a snapshot whose state could not be written (a
// directory took the per-user file's place meanwhile). That run fails; the
// next is refused naming both snapshots, until an operator sends one.
TEST_F(SafeguardSyncOnceTest, AStateLeftBehindThePlatformIsRefusedUntilAnOperatorSendsOne) {
  StartDirectory(10);
  ExpectAccepted(SyncOnce(), 10);
  const std::string kept_id = State().sync_id;
  const std::string users_file = state_file_ + ".users";

  api_.SetNeverAnswer(true);
  auto run = StartSyncOnce();
  ASSERT_TRUE(api_.WaitForRequests(2, kUploadWait));
  std::filesystem::remove(users_file);
  std::filesystem::create_directories(users_file + "/in-the-way");
  api_.SetNeverAnswer(false);
  ProcessResult r = run->Wait();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("data has been sent\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ERRO] Safeguard.WriteSnapshotState: safeguard per-user state file " + users_file +
                       " was not written: rename "),
            std::string::npos)
      << r.out;
  const std::string platform_id = LastUpload().second;
  ASSERT_NE(platform_id, kept_id);

  std::filesystem::remove_all(users_file);
  r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(api_.RequestCount(), 2u);
  EXPECT_NE(r.out.find(fmt::format("[ERRO] Safeguard.check: safeguard refused the snapshot: the snapshot has 10 "
                                   "users, the last accepted one ({0}) had 10: 0.0% fewer; the safeguard state {1} "
                                   "is older than the platform's: it holds snapshot {0}, the platform accepted {2} "
                                   "last; nothing was sent. The state of the platform's last snapshot was not "
                                   "written",
                                   kept_id, state_file_, platform_id)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[INFO] Safeguard.check: safeguard per-user state file " + users_file),
            std::string::npos)
      << r.out;

  r = SyncOnce({"-allow-drop", "true"});
  ExpectAccepted(r, 10);
  EXPECT_NE(r.out.find("is older than the platform's"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sent all the same, as -allow-drop true asks"), std::string::npos) << r.out;
  ExpectAccepted(SyncOnce(), 10);
}

// The disk has room for the small files but not for the next per-user file:
// the run fails before its first package with the file's name, the state
// stays as it was and no temporary file is left; with room again it goes.
TEST_F(SafeguardSyncOnceTest, AStateThatDoesNotFitFailsTheRunBeforeAnythingIsSent) {
  StartDirectory(100);
  ExpectAccepted(SyncOnce(), 100);
  const std::string users_file = state_file_ + ".users";
  const std::string state_before = FileContent(state_file_);
  const std::string users_before = FileContent(users_file);
  ASSERT_GT(users_before.size(), 4096u) << "the per-user file must not fit the limit below";

  ProcessResult r = SyncOnceWithFilesUpTo(4);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(api_.RequestCount(), 1u) << "nothing more was sent";
  EXPECT_EQ(r.out.find("data has been sent"), std::string::npos) << r.out;
  const std::size_t at = r.out.find("[ERRO] Safeguard.PrepareState: safeguard per-user state file " + users_file +
                                    " cannot be written: write " + users_file + ".tmp-");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(": File too large; nothing was sent")) << line;
  EXPECT_EQ(r.out.find("would be sent"), std::string::npos) << "no verdict of sending: " << r.out;
  EXPECT_NE(r.out.find("SyncOnce.run: run "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; 0 users sent in 0 of 1 packages (0 bytes)\n"), std::string::npos) << r.out;
  EXPECT_EQ(FileContent(state_file_), state_before);
  EXPECT_EQ(FileContent(users_file), users_before);
  EXPECT_EQ(StateNames(), (std::vector<std::string>{"state.json", "state.json.lock", "state.json.users"}));

  ExpectAccepted(SyncOnce(), 100);
  EXPECT_EQ(api_.RequestCount(), 2u);
}

// What killed runs left behind is removed by the next run, under its lock,
// and said at info level; a preview, which takes no lock, leaves it.
TEST_F(SafeguardSyncOnceTest, TemporariesAKilledRunLeftAreRemovedByTheNextRun) {
  StartDirectory(5);
  ExpectAccepted(SyncOnce(), 5);
  dir_.Write("state/state.json.tmp-Ab12Cd", std::string(5000, '{'), 0600);
  dir_.Write("state/state.json.users.tmp-Zz99Yy", std::string(3000, 'K'), 0600);
  dir_.Write("state/state.json.users.tmp-Qq11Rr", std::string(7000, 'K'), 0600);
  dir_.Write("state/operator-notes.txt", "kept", 0600);
  const std::vector<std::string> all = StateNames();

  ProcessResult r = Preview();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(StateNames(), all) << "a preview removes nothing";

  r = SyncOnce();
  ExpectAccepted(r, 5);
  EXPECT_NE(r.out.find("[INFO] Safeguard.RemoveTemporaries: removed 1 temporary files of " + state_file_ +
                       " (5000 bytes) that a stopped run left behind\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[INFO] Safeguard.RemoveTemporaries: removed 2 temporary files of " + state_file_ +
                       ".users (10000 bytes) that a stopped run left behind\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(StateNames(), (std::vector<std::string>{"operator-notes.txt", "state.json", "state.json.lock",
                                                    "state.json.users"}));
  r = SyncOnce();
  ExpectAccepted(r, 5);
  EXPECT_EQ(r.out.find("RemoveTemporaries"), std::string::npos) << "nothing left the second time: " << r.out;
}

// A preview does not wait for the lock a run holds through its upload: it
// compares with the state that run started from.
TEST_F(SafeguardSyncOnceTest, APreviewWhileARunHoldsTheLockComparesWithTheCommittedState) {
  StartDirectory(20);
  ExpectAccepted(SyncOnce(), 20);
  const std::string accepted = State().sync_id;
  ASSERT_EQ(slapd_.DeleteUsers(1, 2), "");

  api_.SetNeverAnswer(true);
  auto run = StartSyncOnce();
  ASSERT_TRUE(api_.WaitForRequests(2, kUploadWait));
  for (const std::string format : {"text", "json"}) {
    ProcessResult r = Preview({"-format", format, "-log-level", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("another run holds the lock"), std::string::npos) << r.out;
    if (format == "text") {
      EXPECT_NE(r.out.find("added 0, removed 2, changed 0, unchanged 18, compared with snapshot " + accepted),
                std::string::npos)
          << r.out;
      continue;
    }
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["compared_with"]["sync_id"], accepted);
    EXPECT_EQ(j["removed"], 2);
    EXPECT_EQ(j["state_changed"], false);
  }
  api_.SetNeverAnswer(false);
  ExpectAccepted(run->Wait(), 18);
}

// A run killed between its two renames leaves the per-user file of the
// platform's snapshot beside the state of the one before: both the preview
// and the refused run say so, rather than that there is no per-user file.
TEST_F(SafeguardSyncOnceTest, AStateAndPerUserFileOfDifferentSnapshotsAreNamed) {
  StartDirectory(10);
  ExpectAccepted(SyncOnce(), 10);
  const std::string older = State().sync_id;
  const std::string older_state = FileContent(state_file_);
  ExpectAccepted(SyncOnce(), 10);
  const std::string platform = State().sync_id;
  dir_.Write("state/state.json", older_state, 0600);

  const std::string named = fmt::format(
      "safeguard per-user state file {0}.users holds snapshot {1}, the one the platform accepted last, while the "
      "state file {0} still holds snapshot {2}: a run was stopped between writing the two",
      state_file_, platform, older);
  ProcessResult r = Preview();
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find(fmt::format("10 users, compared by count with snapshot {}", older)), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no per-user file yet"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is older than the platform's"), std::string::npos) << r.out;

  r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(api_.RequestCount(), 2u);
  EXPECT_NE(r.out.find("[INFO] Safeguard.check: " + named + ": this run is compared by user count"),
            std::string::npos)
      << r.out;
  ExpectAccepted(SyncOnce({"-allow-drop", "true"}), 10);
}

// Whoever can write the state decides what the guard compares with: a state
// directory others can write fails the run before anything is read, with
// what to do, and is left as it is.
TEST_F(SafeguardSyncOnceTest, AStateDirectoryOthersCanWriteFailsTheRun) {
  StartDirectory(5);
  ExpectAccepted(SyncOnce(), 5);
  const std::string state_dir = (dir_.Dir() / "state").string();
  ASSERT_EQ(::chmod(state_dir.c_str(), 0777), 0);
  ProcessResult r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(api_.RequestCount(), 1u);
  EXPECT_NE(r.out.find("[ERRO] SyncOnce.safeguard.GuardHooks: safeguard state directory " + state_dir +
                       " cannot be used: others than its owner can write it (mode 0777), and whoever writes it "
                       "decides what the safeguard compares with; make it mode 0700\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("LDAPProvider"), std::string::npos) << "the directory is not read: " << r.out;
  EXPECT_EQ(FileMode(state_dir), 0777u);
  r = Preview();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("safeguard state directory " + state_dir + " cannot be used: others than its owner"),
            std::string::npos)
      << r.out;

  ASSERT_EQ(::chmod(state_dir.c_str(), 0700), 0);
  ExpectAccepted(SyncOnce(), 5);
}

// Every run ends with one line of what it read, left out by reason and
// sent; the verdict says "would be sent" before the upload and the result
// after it. The preview gives the same left-out counts.
TEST_F(SafeguardSyncOnceTest, ARunSaysWhatItReadLeftOutAndSent) {
  StartDirectory(10);
  config_.params = "filtering_invalid: true\nfiltering_not_allowed_domains: true\n";
  config_.searching = UsersSearching() + "    skip_if_attr_equal: {title: contractor}\n";
  ASSERT_EQ(slapd_.ReplaceValue(1, "mail", "not-an-address"), "");
  ASSERT_EQ(slapd_.ReplaceValue(2, "mail", "user2@elsewhere.example"), "");
  ASSERT_EQ(slapd_.ReplaceValue(3, "title", "contractor"), "");
  const std::string read =
      "10 entries read, left out: 1 invalid e-mail, 1 domain not allowed, 1 skip rule";

  ProcessResult r = Preview();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("10 entries read, 7 users in the snapshot; left out: 1 invalid e-mail, 1 domain not "
                       "allowed, 1 skip rule\nadded 7, removed 0"),
            std::string::npos)
      << r.out;
  r = Preview({"-format", "json", "-log-level", "1"});
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["entries_read"], 10);
  EXPECT_EQ(j["left_out"], nlohmann::json::parse(R"({"invalid_email": 1, "domain_not_allowed": 1,
                                                     "status_rule": 1, "unwritable_value": 0})"));

  // The upload fails: the verdict was only what would be sent.
  api_.SetDefaultAnswer(Answer{500, R"({"status":"error"})"});
  r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string counts = "the snapshot has 7 users, no snapshot was accepted before";
  const std::size_t would = r.out.find("[INFO] Safeguard.check: " + counts + ": would be sent\n");
  const std::size_t failed = r.out.find("[INFO] Safeguard.check: " + counts +
                                        ": not sent in full, the upload failed; the state still holds the last "
                                        "accepted snapshot\n");
  EXPECT_NE(would, std::string::npos) << r.out;
  EXPECT_NE(failed, std::string::npos) << r.out;
  EXPECT_LT(would, failed) << r.out;
  EXPECT_EQ(r.out.find(": sent\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[INFO] SyncOnce.run: run "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" failure: 7 users; added 7, removed 0, changed 0; " + read +
                       "; 0 users sent in 0 of 1 packages (0 bytes)\n"),
            std::string::npos)
      << r.out;

  api_.SetDefaultAnswer(Answer{});
  r = SyncOnce();
  ExpectAccepted(r, 7);
  const std::size_t sent = r.out.find("[INFO] Safeguard.check: " + counts + ": sent\n");
  EXPECT_NE(sent, std::string::npos) << r.out;
  EXPECT_LT(r.out.find(": would be sent\n"), sent) << r.out;
  const auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests.back().parts.size(), 1u);
  EXPECT_NE(r.out.find(fmt::format("[INFO] SyncOnce.run: run {} success: 7 users; added 7, removed 0, changed 0; "
                                   "{}; 7 users sent in 1 of 1 packages ({} bytes)\n",
                                   State().sync_id, read, requests.back().parts[0].bytes.size())),
            std::string::npos)
      << r.out;
}

// Without the section, a run that finds nobody still uploads its one empty
// package, and no state is kept anywhere.
TEST_F(SafeguardSyncOnceTest, WithoutTheSectionTheRunIsAsBefore) {
  StartDirectory(3);
  config_.searching = UsersSearching("(uid=nobody)");
  SetSection("");
  ProcessResult r = SyncOnce();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(LastUpload().first, 0u);
  EXPECT_EQ(r.out.find("Safeguard"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.Dir() / "state"));
}

TEST_F(SafeguardSyncOnceTest, AllowDropTakesOnlyTrueOrFalse) {
  StartDirectory(3);
  ProcessResult r = SyncOnce({"-allow-drop", "perhaps"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("value of flag allow-drop must be true|false"), std::string::npos) << r.out;
  EXPECT_EQ(api_.RequestCount(), 0u);
}

}  // namespace
}  // namespace krel::safeguard
