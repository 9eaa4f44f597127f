// The command preview end to end: the built binary against a real slapd
// whose users come, go and change between runs, sync-once uploading to the
// real receiver (krel-package-tool receive).
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "packagetool/tool_fixture.h"
#include "safeguard/snapshot_state.h"
#include "support/connector_config.h"
#include "support/file_facts.h"
#include "support/package_receiver.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"

namespace krel::safeguard {
namespace {

using namespace krel::testing;
namespace fs = std::filesystem;

constexpr const char* kPreviewToken = "preview-receive-token";

// Ids from uid, names from cn, positions from title, and a disabled account
// (bit 2 of userAccountControl) blocked.
constexpr const char* kSearching = R"yaml(- base_dn: ou=users,dc=pelloran,dc=local
  filter: "(objectClass=inetOrgPerson)"
  domain_name: pelloran.local
  attribute_mapping:
    user_id: uid
    email: mail
    name_attrs: [cn]
    position_attrs: [title]
    set_user_status_blocked_if_attr_has_bits: {userAccountControl: "2"}
)yaml";

class SafeguardPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(receiver_.StartError(), "");
    slapd_.AddUsers(1, 10);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = packagetool::ToolKey();
    config_.searching = kSearching;
    SetSection(fmt::format("safeguard:\n  state_file: {}\n", state_file_));
  }

  void SetSection(const std::string& section) {
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  token: {}\nautomation:\n  schedule:\n    - 0 3 * * * full\n{}",
        receiver_.URL("/upload"), kPreviewToken, section);
  }

  ProcessResult Run(const std::string& command, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {command, "-config", config_.Write(dir_)};
    args.insert(args.end(), more.begin(), more.end());
    return RunProcess(ConnectorBinary(), args, ConnectorOptions());
  }

  // A sync-once that went: the receiver got package `n`; its sync ID.
  std::string Synced(int n) {
    ProcessResult r = Run("sync-once");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return receiver_.WaitForPackage(n);
  }

  // Two users gone, two new, user3's title and user4's account state
  // changed, six as they were.
  void ChangeTheDirectory() {
    ASSERT_EQ(slapd_.DeleteUsers(1, 2), "");
    ASSERT_EQ(slapd_.AddUsersNow(11, 2), "");
    ASSERT_EQ(slapd_.ReplaceValue(3, "title", "Lead Tester"), "");
    ASSERT_EQ(slapd_.ReplaceValue(4, "userAccountControl", "514"), "");
  }

  // Every file beside the state, by name, with its content.
  std::map<std::string, std::string> StateFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(state_file_).parent_path())) {
      files[entry.path().filename().string()] = FileContent(entry.path().string());
    }
    return files;
  }

  std::string Compared(const std::string& sync_id) const {
    auto state = ReadSnapshotState(state_file_);
    EXPECT_TRUE(state && *state);
    if (!state || !*state) return "";
    return fmt::format("compared with snapshot {} of {}", sync_id, util::FormatRFC3339((*state)->finished_at));
  }

  TempDir dir_;
  const std::string state_file_ = (dir_.Dir() / "state" / "state.json").string();
  PackageReceiver receiver_{dir_, packagetool::ToolKey(), kPreviewToken};
  SlapdFixture slapd_;
  ConnectorConfig config_;
};

// The text, line by line; then the next sync-once changes exactly that, and
// a preview after it finds nothing to change.
TEST_F(SafeguardPreviewTest, TextShowsEachUserThatWouldChange) {
  const std::string accepted = Synced(1);
  ChangeTheDirectory();
  const auto before = StateFiles();
  ASSERT_EQ(before.size(), 3u) << "state.json, its per-user file and its lock";

  ProcessResult r = Run("preview");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("added 2,")),
            "added 2, removed 2, changed 2, unchanged 6, " + Compared(accepted) + "\n" +
                "safeguard: sync-once would send the snapshot\n"
                "added:\n"
                "  user11 user11@pelloran.local\n"
                "  user12 user12@pelloran.local\n"
                "removed:\n"
                "  user1 user1@pelloran.local\n"
                "  user2 user2@pelloran.local\n"
                "changed:\n"
                "  user3 user3@pelloran.local: position=Lead Tester\n"
                "  user4 user4@pelloran.local: status=blocked\n")
      << r.out;
  EXPECT_EQ(StateFiles(), before) << "a preview writes no state";

  // -limit cuts every list and says how many are left out.
  r = Run("preview", {"-limit", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("added:\n  user11 user11@pelloran.local\n  ... and 1 more (-limit 0 shows all)\nremoved:\n"
                       "  user1 user1@pelloran.local\n  ... and 1 more (-limit 0 shows all)\n"),
            std::string::npos)
      << r.out;

  r = Run("sync-once");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string next = receiver_.WaitForPackage(2);
  EXPECT_NE(r.out.find("had 10: 2 removed (20.0%), 2 added, 2 changed: sent"), std::string::npos) << r.out;
  r = Run("preview");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("added 0, removed 0, changed 0, unchanged 10, " + Compared(next) + "\n"), std::string::npos)
      << r.out;
}

// The same content as JSON, entry by entry; a refusal exits with 2 and
// still sends and writes nothing.
TEST_F(SafeguardPreviewTest, JSONCarriesTheSameContentAndARefusalExitsWithTwo) {
  const std::string accepted = Synced(1);
  ChangeTheDirectory();
  SetSection(fmt::format("safeguard:\n  state_file: {}\n  max_drop_percent: 10\n", state_file_));
  const auto before = StateFiles();

  // Errors only in the log: standard output is then the document alone.
  ProcessResult r = Run("preview", {"-format", "json", "-log-level", "1"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  // The verdict is the preview's answer, not a failure of the command.
  EXPECT_EQ(r.err.find("preview failed"), std::string::npos) << r.err;
  EXPECT_EQ(StateFiles(), before);
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["state_file"], state_file_);
  EXPECT_EQ(j["compared_with"]["sync_id"], accepted);
  EXPECT_EQ(j["compared_with"]["users"], 10);
  EXPECT_EQ(j["by_user"], true);
  EXPECT_EQ(j["users"], 10);
  EXPECT_EQ(j["added"], 2);
  EXPECT_EQ(j["removed"], 2);
  EXPECT_EQ(j["changed"], 2);
  EXPECT_EQ(j["unchanged"], 6);
  EXPECT_EQ(j["send"], false);
  EXPECT_EQ(j["refusal"], fmt::format("the snapshot has 10 users, the last accepted one ({}) had 10: 2 removed "
                                      "(20.0%), 2 added, 2 changed; more than max_drop_percent 10%",
                                      accepted));
  EXPECT_EQ(j["limit"], 20);
  EXPECT_EQ(j["added_users"], nlohmann::json::parse(R"([{"id": "user11", "email": "user11@pelloran.local"},
                                                        {"id": "user12", "email": "user12@pelloran.local"}])"));
  EXPECT_EQ(j["removed_users"], nlohmann::json::parse(R"([{"id": "user1", "email": "user1@pelloran.local"},
                                                          {"id": "user2", "email": "user2@pelloran.local"}])"));
  EXPECT_EQ(j["changed_users"],
            nlohmann::json::parse(R"([{"id": "user3", "email": "user3@pelloran.local",
                                       "changed": {"position": "Lead Tester"}},
                                      {"id": "user4", "email": "user4@pelloran.local",
                                       "changed": {"status": "blocked"}}])"));

  // sync-once agrees: refused, nothing sent.
  r = Run("sync-once");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("2 removed (20.0%), 2 added, 2 changed; more than max_drop_percent 10%; nothing was sent"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(receiver_.WaitForPackage(2, std::chrono::milliseconds(500)), "");
}

// Before any accepted run every user is new; a file without a safeguard
// section has nothing to compare with; wrong flags are errors.
TEST_F(SafeguardPreviewTest, FirstRunNoSectionAndWrongFlags) {
  ProcessResult r = Run("preview", {"-limit", "0"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("added 10, removed 0, changed 0, unchanged 0, compared with no snapshot: none was accepted "
                       "before\nsafeguard: sync-once would send the snapshot\nadded:\n  user1 user1@pelloran.local\n"
                       "  user10 user10@pelloran.local\n  user2 user2@pelloran.local\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(fs::path(state_file_).parent_path())) << "a preview makes nothing";

  struct Case {
    std::string section;
    std::vector<std::string> flags;
    std::string says;
  };
  const Case cases[] = {
      {"", {}, "[ERRO] Preview: nothing to compare with: the configuration has no safeguard section"},
      {"safeguard: {}\n", {"-format", "yaml"}, "[ERRO] Preview: [flagName:format] unknown value [yaml] for flag "
                                               "[format]"},
      {"safeguard: {}\n", {"-limit", "many"}, "[ERRO] Preview.provider.GetFlagUintDefault: "},
  };
  for (const Case& c : cases) {
    SetSection(c.section);
    r = Run("preview", c.flags);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace krel::safeguard
