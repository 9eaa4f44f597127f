#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sync/run.h"
#include "sync/package_format.h"
#include "logger/settings.h"
#include "status/app_status.h"
#include "support/log_capture.h"

namespace krel::sync {
namespace {

using krel::testing::LogCapture;
using metrics::SkipReason;

// What the run did with the reader it was given.
struct ReaderUse {
  int nexts = 0;           // calls of Next, the one that found the end included
  bool released = false;   // the run let go of the reader
  int released_after = -1;  // packages handed on when it did
};

// Hands out the packs it was made with, in order, then the end.
class PackList : public provider::DirectoryReader {
 public:
  PackList(std::vector<provider::PackEntries> packs, ReaderUse& use, const int& handed)
      : packs_(std::move(packs)), use_(use), handed_(handed) {}
  ~PackList() override {
    use_.released = true;
    use_.released_after = handed_;
  }

  std::optional<provider::PackEntries> Next() override {
    ++use_.nexts;
    if (next_ >= packs_.size()) return std::nullopt;
    return packs_[next_++];
  }

 private:
  std::vector<provider::PackEntries> packs_;
  std::size_t next_ = 0;
  ReaderUse& use_;
  const int& handed_;
};

// A directory entry with the attributes the definitions below read.
provider::Entry Person(const std::string& uid, const std::string& mail, std::vector<provider::Attribute> more = {}) {
  std::vector<provider::Attribute> attributes = {{"uid", {uid}}, {"mail", {mail}}};
  for (provider::Attribute& a : more) attributes.push_back(std::move(a));
  return provider::Entry("uid=" + uid + ",ou=users,dc=test", attributes);
}

provider::PackEntries Pack(int index, std::vector<provider::Entry> entries) {
  return provider::PackEntries{{}, std::move(entries), index};
}

// Two definitions: 0 takes its id from uid and allows a.org, 1 takes it from
// employeeNumber and allows b.org. Both skip entries with skip=yes. The
// domains are written with a leading "@" as a file may have them.
std::vector<entity::LDAPSearching> Definitions() {
  entity::AttributeMapping by_uid;
  by_uid.user_id = "uid";
  by_uid.email = "mail";
  by_uid.skip_if_attr_equal = {{"skip", "yes"}};
  entity::AttributeMapping by_number = by_uid;
  by_number.user_id = "employeenumber";
  return {
      entity::LDAPSearching{{"@a.org"}, {"ou=a"}, {"(uid=*)"}, entity::UserStatus::kActive, by_uid},
      entity::LDAPSearching{{"@@b.org", "b.org"}, {"ou=b"}, {"(uid=*)"}, entity::UserStatus::kActive, by_number},
  };
}

// The intake of get-users' flags -limit, -valid and -domain.
IntakePlan Params(std::int64_t limit, const std::string& valid, const std::string& domain) {
  IntakePlan plan;
  plan.limit = limit >= 1 ? static_cast<std::uint64_t>(limit) : 0;
  plan.validity = valid == "yes" ? ValidityFilter::kValidOnly
                  : valid == "no" ? ValidityFilter::kInvalidOnly
                                  : ValidityFilter::kAll;
  plan.domains = domain == "allow" ? DomainFilter::kAllowedOnly
                 : domain == "deny" ? DomainFilter::kNotAllowedOnly
                                    : DomainFilter::kAll;
  return plan;
}

// A directory whose one read hands out the packs it is given.
class PackDirectory : public DirectorySource {
 public:
  PackDirectory(std::vector<provider::PackEntries> packs, ReaderUse& use, const int& handed)
      : packs_(std::move(packs)), use_(use), handed_(handed) {}
  base::Result<std::unique_ptr<provider::DirectoryReader>> Open(const base::ContextPtr&,
                                                                std::vector<provider::SearchParams>,
                                                                provider::ReadEvents) override {
    return std::make_unique<PackList>(std::move(packs_), use_, handed_);
  }

 private:
  std::vector<provider::PackEntries> packs_;
  ReaderUse& use_;
  const int& handed_;
};

// Keeps every package it is handed, and answers with the error it is given.
class PackageList : public Uploader {
 public:
  PackageList(std::vector<std::string>& packages, int& handed, const base::Error& answer)
      : packages_(packages), handed_(handed), answer_(answer) {}
  base::Error Upload(int, std::string_view package) override {
    packages_.emplace_back(package);
    ++handed_;
    return answer_;
  }

 private:
  std::vector<std::string>& packages_;
  int& handed_;
  const base::Error& answer_;
};

// The ids of the records of every package, in order.
std::vector<std::string> RecordIDs(const std::vector<std::string>& packages) {
  std::vector<std::string> ids;
  for (const std::string& package : packages) {
    auto view = sync::ReadPackage(package);
    EXPECT_TRUE(view) << view.error().Message();
    if (!view) continue;
    for (const std::string& record : view->records) ids.push_back(record.substr(0, record.find(';')));
  }
  return ids;
}

class RunIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status::AppStatus::Instance().ResetForTest();
    logger::SetHideTime(true);
  }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  // Runs the run over `packs` with the definitions above and no safeguard,
  // filling in tally_ unless told not to; the packages handed on are in
  // packages_, the reader's use in use_.
  base::Error Run(std::vector<provider::PackEntries> packs, IntakePlan intake,
                  metrics::TallyListener on_tally = {}) {
    RunPlan plan;
    plan.searching = PlanSearches(Definitions());
    plan.intake = intake;
    plan.packing.max_size = 409600;
    plan.packing.max_records = 500;
    plan.packing.cause = "get-users";
    PackDirectory directory(std::move(packs), use_, handed_);
    PackageList uploader(packages_, handed_, handler_error_);
    const SystemClock clock;
    RunRequest request;
    request.read_ctx = base::Background();
    if (fill_tally_) request.tally = &tally_;
    request.on_tally = std::move(on_tally);
    return sync::Run(plan, Seams{directory, &uploader, nullptr, clock}, request);
  }

  LogCapture log_;
  metrics::RunTally tally_;
  ReaderUse use_;
  int handed_ = 0;
  std::vector<std::string> packages_;
  base::Error handler_error_;
  bool fill_tally_ = true;
};

TEST_F(RunIntakeTest, PrepareStripsOneLeadingAtAndFilesConvertersUnderTheDefinitionIndex) {
  auto [searches, converters, domains] = PlanSearches(Definitions());
  EXPECT_EQ(domains, (std::vector<std::string>{"a.org", "@b.org", "b.org"}));
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].index, 0);
  EXPECT_EQ(searches[0].base_dns, std::vector<std::string>{"ou=a"});
  EXPECT_EQ(searches[1].index, 1);
  EXPECT_EQ(searches[1].base_dns, std::vector<std::string>{"ou=b"});
  EXPECT_EQ(converters.size(), 2u);
  EXPECT_TRUE(converters.contains(0));
  EXPECT_TRUE(converters.contains(1));
}

TEST_F(RunIntakeTest, ValidAndDomainFiltersKeepAndCountAsAsked) {
  // One pack of definition 0 (a.org allowed) with one user of each kind.
  const std::vector<provider::Entry> people = {
      Person("allowed", "allowed@a.org"),
      Person("foreign", "foreign@other.org"),
      Person("invalid", "not an address"),
      Person("skipped", "skipped@a.org", {{"skip", {"yes"}}}),
      Person("semi;colon", "semi@a.org"),  // an id a record line cannot hold
  };
  struct Case {
    const char* valid;
    const char* domain;
    std::vector<std::string> kept;
    std::uint64_t invalid_email, domain_not_allowed, filtered_out, unwritable;
  };
  const Case cases[] = {
      {"", "", {"allowed", "foreign", "invalid"}, 0, 0, 0, 1},
      {"yes", "", {"allowed", "foreign"}, 1, 0, 0, 1},
      {"no", "", {"invalid"}, 0, 0, 3, 0},
      // The domain filter looks at valid addresses only.
      {"", "allow", {"allowed", "invalid"}, 0, 1, 0, 1},
      {"", "deny", {"foreign", "invalid"}, 0, 0, 2, 0},
      {"yes", "allow", {"allowed"}, 1, 1, 0, 1},
      {"no", "deny", {"invalid"}, 0, 0, 3, 0},
      {"YES", "Allow", {"allowed", "foreign", "invalid"}, 0, 0, 0, 1},  // other words filter nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("valid=") + c.valid + " domain=" + c.domain);
    tally_ = {};
    packages_.clear();
    ASSERT_FALSE(Run({Pack(0, people)}, Params(0, c.valid, c.domain)));
    EXPECT_EQ(RecordIDs(packages_), c.kept);
    EXPECT_EQ(tally_.users_read, people.size());
    EXPECT_EQ(tally_.records, c.kept.size());
    EXPECT_EQ(tally_.Skipped(SkipReason::kStatusRule), 1u);
    EXPECT_EQ(tally_.Skipped(SkipReason::kInvalidEmail), c.invalid_email);
    EXPECT_EQ(tally_.Skipped(SkipReason::kDomainNotAllowed), c.domain_not_allowed);
    EXPECT_EQ(tally_.Skipped(SkipReason::kFilteredOut), c.filtered_out);
    EXPECT_EQ(tally_.Skipped(SkipReason::kUnwritableValue), c.unwritable);
  }
}

TEST_F(RunIntakeTest, LimitStopsTheReadAndCountsOnlyKeptUsers) {
  const provider::Entry skipped = Person("s", "s@a.org", {{"skip", {"yes"}}});
  const provider::Entry invalid = Person("i", "not an address");
  const std::vector<provider::PackEntries> two_packs = {Pack(0, {Person("u1", "u1@a.org")}),
                                                        Pack(0, {Person("u2", "u2@a.org")})};
  struct Case {
    const char* name;
    std::int64_t limit;
    std::vector<provider::PackEntries> packs;
    std::vector<std::string> kept;
    int nexts;  // the pack that reaches the limit is the last one asked for
    std::uint64_t users_read;
  };
  const Case cases[] = {
      {"reached in the first pack", 2,
       {Pack(0, {Person("u1", "u1@a.org"), Person("u2", "u2@a.org"), Person("u3", "u3@a.org")}),
        Pack(0, {Person("u4", "u4@a.org")})},
       {"u1", "u2"}, 1, 2},
      {"left-out users do not count", 2,
       {Pack(0, {skipped, Person("u1", "u1@a.org")}), Pack(0, {invalid, Person("u2", "u2@a.org"), skipped}),
        Pack(0, {Person("u3", "u3@a.org")})},
       {"u1", "u2"}, 2, 4},
      {"reached at the very end", 2, two_packs, {"u1", "u2"}, 2, 2},
      {"above what there is", 5, two_packs, {"u1", "u2"}, 3, 2},
      {"zero: no limit", 0, two_packs, {"u1", "u2"}, 3, 2},
      {"negative: no limit", -1, two_packs, {"u1", "u2"}, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tally_ = {};
    use_ = {};
    packages_.clear();
    ASSERT_FALSE(Run(c.packs, Params(c.limit, "yes", "")));
    EXPECT_EQ(RecordIDs(packages_), c.kept);
    EXPECT_EQ(use_.nexts, c.nexts);
    EXPECT_EQ(tally_.records, c.kept.size());
    EXPECT_EQ(tally_.users_read, c.users_read);
  }
}

TEST_F(RunIntakeTest, EveryPackIsConvertedByTheConverterOfItsDefinition) {
  // The same entry gives a different id and passes a different domain
  // filter under each definition.
  const std::vector<provider::Entry> entries = {
      Person("by-uid", "x@a.org", {{"employeeNumber", {"by-number"}}}),
      Person("by-uid-b", "x@b.org", {{"employeeNumber", {"by-number-b"}}}),
  };
  ASSERT_FALSE(Run({Pack(1, entries), Pack(0, entries), Pack(1, entries)}, Params(0, "", "allow")));
  EXPECT_EQ(RecordIDs(packages_), (std::vector<std::string>{"by-number-b", "by-uid", "by-number-b"}));
  EXPECT_EQ(tally_.Skipped(SkipReason::kDomainNotAllowed), 3u);
}

// The error of a run stopped at the user `dn` (as the converter keeps it:
// lower-cased, control characters as spaces) for `why`.
std::string CannotBeSent(const std::string& dn, const std::string& why) {
  return fmt::format("user [{}] cannot be sent: {}; the run stops before anything is sent, since a snapshot "
                     "without the user would have the platform delete it",
                     dn, why);
}

TEST_F(RunIntakeTest, AFailedReadEndsTheRunWithNothingHandedOn) {
  const std::string kHugeId(409600, 'h');
  struct Case {
    const char* name;
    provider::PackEntries last;  // follows a good pack
    std::string error;
    std::string log_line;
  };
  const Case cases[] = {
      {"a pack carrying an error", provider::PackEntries{base::Error::New("search broke"), {}, 0}, "search broke",
       ""},
      {"a pack of an unknown definition", Pack(7, {Person("u2", "u2@a.org")}), "converter index=[7] not exists",
       "[ERRO] GetUsers.processor.GetConverter: converter index=[7] not exists"},
      // Left out, the user would be deleted by the platform: the run stops
      // before anything is sent. Its record: the id, ";", the address,
      // ";;;active" and a line feed.
      {"a user whose record is larger than a package", Pack(0, {Person("u2", "u2@a.org"), Person(kHugeId, "h@a.org")}),
       fmt::format("user [uid={},ou=users,dc=test] cannot be sent: data size [{}] exceeds batch capacity [409600] "
                   "(upload_file_max_size); the run stops before anything is sent, since a snapshot without the "
                   "user would have the platform delete it",
                   kHugeId, kHugeId.size() + 18),
       ""},
      // Definition 1 takes its id from employeeNumber.
      {"a user without the configured id", Pack(1, {Person("u2", "u2@b.org")}),
       CannotBeSent("uid=u2,ou=users,dc=test", "attribute [employeenumber], which user_id names, has no value"), ""},
      {"a user whose id is blank", Pack(1, {Person("u2", "u2@b.org", {{"employeeNumber", {" \t "}}})}),
       CannotBeSent("uid=u2,ou=users,dc=test", "attribute [employeenumber], which user_id names, has no value"), ""},
      {"a control character in the id", Pack(0, {Person("u\x1b[2Jx", "u2@a.org")}),
       CannotBeSent("uid=u [2jx,ou=users,dc=test",
                    "its id (attribute [uid]) holds a control character (a line break, ESC, ...), which the record "
                    "line cannot carry"),
       ""},
      {"a line break inside the e-mail", Pack(0, {Person("u2", "u2\n@a.org")}),
       CannotBeSent("uid=u2,ou=users,dc=test",
                    "its e-mail (attribute [mail]) holds a control character (a line break, ESC, ...), which the "
                    "record line cannot carry"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_ = {};
    const std::vector<provider::PackEntries> packs = {Pack(0, {Person("u1", "u1@a.org")}), c.last,
                                                      Pack(0, {Person("u3", "u3@a.org")})};
    base::Error err = Run(packs, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(use_.nexts, 2);  // nothing read after the failure
    EXPECT_TRUE(use_.released);
    if (!c.log_line.empty()) {
      EXPECT_NE(log_.Text().find(c.log_line), std::string::npos) << log_.Text();
    }
  }
  EXPECT_TRUE(packages_.empty());
  EXPECT_EQ(tally_.packages_built, 0u);
  EXPECT_FALSE(tally_.packaged) << "a run that stopped before packing has no packaged run";
}

// A user that a rule or a filter leaves out is not sent, so it needs no id.
TEST_F(RunIntakeTest, AUserLeftOutByARuleOrAFilterNeedsNoId) {
  const std::vector<provider::Entry> without_id = {
      Person("skipped", "skipped@b.org", {{"skip", {"yes"}}}),
      Person("invalid", "not an address"),
      Person("foreign", "foreign@other.org"),
  };
  ASSERT_FALSE(Run({Pack(1, without_id)}, Params(0, "yes", "allow")));
  EXPECT_EQ(tally_.users_read, 3u);
  EXPECT_EQ(tally_.records, 0u);
}

// A read that starts again on another server: what came before the restart
// is dropped, from the batches and from the counts, so that every user is in
// the snapshot once.
TEST_F(RunIntakeTest, ARestartedReadDropsWhatCameBefore) {
  provider::PackEntries restart;
  restart.restart = true;
  const std::vector<provider::PackEntries> packs = {
      Pack(0, {Person("u1", "u1@a.org"), Person("u2", "not an address")}),
      restart,
      Pack(0, {Person("u1", "u1@a.org"), Person("u2", "u2@a.org")}),
      Pack(0, {Person("u3", "u3@a.org")}),
  };
  ASSERT_FALSE(Run(packs, Params(0, "yes", "")));
  EXPECT_EQ(RecordIDs(packages_), (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(tally_.users_read, 3u);
  EXPECT_EQ(tally_.records, 3u);
  EXPECT_EQ(tally_.Skipped(SkipReason::kInvalidEmail), 0u);
}

TEST_F(RunIntakeTest, TheReaderGoesBeforeThePackagesAndTheListenerSeesThemSent) {
  // No tally given: the run keeps its own and still tells it.
  fill_tally_ = false;
  std::vector<metrics::RunTally> told;
  auto on_tally = [&](const metrics::RunTally& t) {
    told.push_back(t);
    EXPECT_TRUE(t.packages_built == 0 || use_.released) << "a package was built while the reader was held";
  };
  ASSERT_FALSE(Run({Pack(0, {Person("u1", "u1@a.org")}), Pack(0, {Person("u2", "u2@a.org")})}, {}, on_tally));

  EXPECT_TRUE(use_.released);
  EXPECT_EQ(use_.released_after, 0);
  ASSERT_EQ(packages_.size(), 1u);
  ASSERT_FALSE(told.empty());
  const metrics::RunTally& last = told.back();
  EXPECT_EQ(last.users_read, 2u);
  EXPECT_EQ(last.records, 2u);
  EXPECT_EQ(last.packages_built, 1u);
  EXPECT_EQ(last.packages_sent, 1u);
  EXPECT_EQ(last.bytes_sent, packages_[0].size());
}

TEST_F(RunIntakeTest, APackageTheHandlerRefusesIsBuiltButNotCountedSent) {
  handler_error_ = base::Error::New("upload refused");
  base::Error err = Run({Pack(0, {Person("u1", "u1@a.org")})}, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "upload refused");
  EXPECT_EQ(tally_.packages_built, 1u);
  EXPECT_EQ(tally_.packages_sent, 0u);
  EXPECT_EQ(tally_.bytes_sent, 0u);
}

}  // namespace
}  // namespace krel::sync
