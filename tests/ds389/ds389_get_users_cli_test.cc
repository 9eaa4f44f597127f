// get-users end to end against a real 389 Directory Server: the built
// binary reads the fixture instance's users with the documented
// configuration, under both of the server's ids, and meets the server's
// limits as an administrator would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/ad_cli.h"
#include "support/ds389_instance.h"
#include "support/fixture_state.h"
#include "support/eventually.h"
#include "support/rebinding_relay.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;

using krel::testing::Has;

constexpr std::size_t kDifferencesShown = 20;
constexpr const char* kBlockedRule = "set_user_status_blocked_if_attr_equal: {nsAccountLock: \"true\"}";
constexpr const char* kSuccess = "[INFO] getUsers: successful completion of obtaining users";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  for (std::size_t start = 0;;) {
    const std::size_t semi = line.find(';', start);
    f.push_back(line.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) return f;
    start = semi + 1;
  }
}

// The record line (id;email;name;position;status) the documented mapping
// makes of `p` under the id `id`.
std::string ExpectedRecord(const DS389Person& p, const std::string& id, const std::string& status) {
  return fmt::format("{};{};{} {};{};{}", Lower(id), Lower(p.mail), p.given_name, p.sn, p.title, status);
}

// How `records` differ from `expected` (id to record line): every id once,
// each line as expected, nothing else. Empty when they agree.
std::vector<std::string> Differences(const std::map<std::string, std::string>& expected,
                                     const std::vector<std::string>& records) {
  std::vector<std::string> diff;
  std::size_t count = 0;
  auto add = [&](std::string what) {
    if (++count <= kDifferencesShown) diff.push_back(std::move(what));
  };
  std::map<std::string, std::string> seen;
  for (const std::string& line : records) {
    const std::string id = Fields(line)[0];
    if (!seen.emplace(id, line).second) add("id " + id + " appears twice");
    auto it = expected.find(id);
    if (it == expected.end()) {
      add("unexpected record " + line);
    } else if (it->second != line) {
      add(fmt::format("record {}, expected {}", line, it->second));
    }
  }
  for (const auto& [id, line] : expected) {
    if (!seen.contains(id)) add("missing " + line);
  }
  if (count > kDifferencesShown) diff.push_back(fmt::format("... {} differences in all", count));
  return diff;
}

// A service account of the test's own under cn=sysaccounts (so the
// instance's access rule lets it read the users) with the sync account's
// password and the server's default limits; removed when the object goes.
class ScopedServiceAccount {
 public:
  ScopedServiceAccount(const DS389Instance& ds, const TempDir& dir)
      : ds_(ds), dir_(dir), dn_(fmt::format("uid=krel-limits-{},{}", ::getpid(), ds.sysaccounts_dn)) {
    ProcessResult r = ModifyDS389(ds_, dir_,
                                  fmt::format("dn: {}\nchangetype: add\nobjectClass: account\nobjectClass: "
                                              "simpleSecurityObject\nuserPassword: {}\n",
                                              dn_, ds.SyncPassword()));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  ~ScopedServiceAccount() { ModifyDS389(ds_, dir_, fmt::format("dn: {}\nchangetype: delete\n", dn_)); }
  const std::string& dn() const { return dn_; }

 private:
  const DS389Instance& ds_;
  const TempDir& dir_;
  std::string dn_;
};

// A setting of cn=config for the length of a test, set back to `restore`
// afterwards.
class ScopedServerSetting {
 public:
  ScopedServerSetting(const DS389Instance& ds, const TempDir& dir, std::string name, const std::string& value,
                      std::string restore)
      : ds_(ds), dir_(dir), name_(std::move(name)), restore_(std::move(restore)) {
    ProcessResult r = Set(value);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  ~ScopedServerSetting() { Set(restore_); }

 private:
  ProcessResult Set(const std::string& value) {
    return ModifyDS389(ds_, dir_,
                       fmt::format("dn: cn=config\nchangetype: modify\nreplace: {0}\n{0}: {1}\n", name_, value));
  }

  const DS389Instance& ds_;
  const TempDir& dir_;
  std::string name_;
  std::string restore_;
};

class DS389GetUsersCliTest : public DS389Test {
 protected:
  ProcessResult GetUsers(const std::string& config) {
    return RunADConnector({"get-users", "-config", config, "-limit", "0", "-file", "users"}, dir_);
  }

  // Every user with the status the documented rule gives it, by `id`.
  std::map<std::string, std::string> EveryUser(std::string DS389Person::*id) const {
    std::map<std::string, std::string> expected;
    for (const DS389Person& p : ds().persons) expected[Lower(p.*id)] = ExpectedRecord(p, p.*id, p.status);
    return expected;
  }

  void ExpectRead(const ProcessResult& r, const std::map<std::string, std::string>& expected) {
    ASSERT_EQ(r.exit_code, 0) << ADRunReport(r, ds().LogTail());
    EXPECT_TRUE(Has(r.out, kSuccess)) << r.out;
    std::vector<std::string> diff = Differences(expected, WrittenPackageRecords(dir_, "users"));
    EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff);
    EXPECT_FALSE(Has(r.out + r.err, ds().SyncPassword()));
  }

  TempDir dir_;
};

struct IdCase {
  const char* name;
  const char* user_id;
  std::string DS389Person::*id;
  DS389Connection connection;
};

class DS389IdTest : public DS389GetUsersCliTest, public ::testing::WithParamInterface<IdCase> {};

// The documented configuration reads every user once under the id the
// server gave it (operational attributes both), with its first mail (none
// for users without one), its non-ASCII name intact, and "blocked" for a
// lock in every spelling the server writes: TRUE, True, true.
TEST_P(DS389IdTest, EveryUserOnceWithItsStatus) {
  ASSERT_FALSE(ds().PersonsWith("locked").empty());
  ProcessResult r = GetUsers(WriteDS389Config(ds(), GetParam().connection, dir_, GetParam().user_id));
  ExpectRead(r, EveryUser(GetParam().id));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DS389IdTest,
    ::testing::Values(IdCase{"EntryUUIDOverLdaps", "entryUUID", &DS389Person::entry_uuid, DS389Connection::kLdaps},
                      IdCase{"NsUniqueIdOverLdaps", "nsUniqueId", &DS389Person::ns_unique_id, DS389Connection::kLdaps},
                      IdCase{"EntryUUIDOverStartTLS", "entryUUID", &DS389Person::entry_uuid,
                             DS389Connection::kStartTLS}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// The same lock as a skip rule: every locked account is left out, in every
// spelling, and no other; "false" and "no" do not lock.
TEST_F(DS389GetUsersCliTest, LockedAccountsSkippedInEverySpelling) {
  const std::string config = WriteDS389Config(ds(), DS389Connection::kLdaps, dir_);
  EditConfig(config, kBlockedRule, "skip_if_attr_equal: {nsAccountLock: \"true\"}");
  std::map<std::string, std::string> expected;
  for (const DS389Person& p : ds().persons) {
    if (!p.Has("locked")) expected[p.entry_uuid] = ExpectedRecord(p, p.entry_uuid, "active");
  }
  ASSERT_FALSE(ds().PersonsWith("unlocked_value").empty());
  ExpectRead(GetUsers(config), expected);
}

// An account with the server's default look-through limit (5000) cannot
// read 6000 users: the run fails with result 11 and says what to raise.
// Once its entry carries nsLookThroughLimit and nsPagedLookThroughLimit -1,
// the same configuration reads them all.
TEST_F(DS389GetUsersCliTest, LookThroughLimitExplainedThenRaised) {
  ScopedServiceAccount account(ds(), dir_);
  const std::string config = WriteDS389Config(ds(), DS389Connection::kLdaps, dir_);
  EditConfig(config, ds().sync_dn, account.dn());

  ProcessResult limited = GetUsers(config);
  EXPECT_EQ(limited.exit_code, 1) << ADRunReport(limited, ds().LogTail());
  EXPECT_TRUE(Has(limited.out, "Administrative limit exceeded")) << limited.out;
  EXPECT_TRUE(Has(limited.out, "nsLookThroughLimit")) << limited.out;
  EXPECT_FALSE(Has(limited.out, kSuccess));

  ProcessResult raised = ModifyDS389(
      ds(), dir_,
      fmt::format("dn: {}\nchangetype: modify\nadd: nsLookThroughLimit\nnsLookThroughLimit: -1\n-\n"
                  "add: nsPagedLookThroughLimit\nnsPagedLookThroughLimit: -1\n",
                  account.dn()));
  ASSERT_EQ(raised.exit_code, 0) << raised.out << raised.err;
  ExpectRead(GetUsers(config), EveryUser(&DS389Person::entry_uuid));
}

struct PageCase {
  const char* name;
  const char* page_size;  // "" for the default
  bool reads;
};

class DS389PagedSizeLimitTest : public DS389GetUsersCliTest, public ::testing::WithParamInterface<PageCase> {};

// With nsslapd-pagedsizelimit 50 a page of 100 (the default) and one of 50
// fail with result 4 and a hint at ldap.page_size; 49 reads every user.
TEST_P(DS389PagedSizeLimitTest, PageSizeBelowTheServersLimit) {
  ScopedServerSetting limit(ds(), dir_, "nsslapd-pagedsizelimit", "50", "0");
  const std::string config = WriteDS389Config(ds(), DS389Connection::kLdaps, dir_);
  if (*GetParam().page_size) EditConfig(config, "ldap:\n", fmt::format("ldap:\n  page_size: {}\n", GetParam().page_size));
  ProcessResult r = GetUsers(config);
  if (GetParam().reads) {
    ExpectRead(r, EveryUser(&DS389Person::entry_uuid));
    return;
  }
  EXPECT_EQ(r.exit_code, 1) << ADRunReport(r, ds().LogTail());
  EXPECT_TRUE(Has(r.out, "Size limit exceeded")) << r.out;
  EXPECT_TRUE(Has(r.out, "page_size")) << r.out;
  EXPECT_FALSE(Has(r.out, kSuccess));
}

INSTANTIATE_TEST_SUITE_P(Pages, DS389PagedSizeLimitTest,
                         ::testing::Values(PageCase{"Default", "", false}, PageCase{"AsLargeAsTheLimit", "50", false},
                                           PageCase{"BelowTheLimit", "49", true}),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// ldaps trusts the instance's CA because ca_file names it, and nothing else:
// without it the server's certificate is refused before the bind.
TEST_F(DS389GetUsersCliTest, LdapsTrustsTheInstanceCAFromCaFile) {
  const std::string config = WriteDS389Config(ds(), DS389Connection::kLdaps, dir_);
  EditConfig(config, "  ca_file: " + ds().ca_file, "  # no ca_file");
  ProcessResult r = GetUsers(config);
  EXPECT_EQ(r.exit_code, 1) << ADRunReport(r, ds().LogTail());
  EXPECT_TRUE(Has(r.out, "certificate")) << r.out;
  EXPECT_FALSE(Has(r.out, kSuccess));
}

// The server restarts in the middle of a read: it forgets its paging
// cookies and answers the read's next cookie (on a connection that comes
// back, through a relay that keeps the client's) with the first entry
// again. The read starts again from the first page, once, says why, and
// still gives every user once.
TEST_F(DS389GetUsersCliTest, RestartMidReadReadsAgainOnce) {
  RebindingRelay relay(ds().ldap_port, 3);
  const std::string config = WriteDS389Config(ds(), DS389Connection::kPlain, dir_);
  EditConfig(config, fmt::format("port: {}", ds().ldap_port), fmt::format("port: {}", relay.Port()));
  Process run(ConnectorBinary(), {"get-users", "-config", config, "-limit", "0", "-file", "users"}, ADRunOptions(dir_));
  ASSERT_TRUE(Eventually([&] { return relay.Holding(); }, std::chrono::minutes(2)));
  ASSERT_EQ(RestartDS389(ds()), "");
  relay.Release();
  ProcessResult r = run.Wait();
  EXPECT_TRUE(relay.Rebound()) << relay.Problem();
  ExpectRead(r, EveryUser(&DS389Person::entry_uuid));
  std::size_t restarts = 0;
  for (std::size_t at = r.out.find("forgot the paging cookie"); at != std::string::npos;
       at = r.out.find("forgot the paging cookie", at + 1)) {
    ++restarts;
  }
  EXPECT_EQ(restarts, 1u) << r.out.substr(0, 4000);
}

}  // namespace
}  // namespace krel::task
