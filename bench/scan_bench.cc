// Reads a large directory with LDAPProvider::Scan and with ldapsearch's
// paged search on the same server, and prints both times and their ratio.
// Not a test: machines differ, so only the ratio within one run means much.
//
//   krel_scan_bench [entries]   (default 100000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "provider/ldap.h"
#include "support/connector_config.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace {

using Seconds = std::chrono::duration<double>;
using krel::testing::SlapdFixture;

// Fills a local slapd with users and reads them through Scan in this process, through the
// ldapsearch program and through the connector's get-users command, all with this filter and the
// same base DN. Users are added before the server starts, and an untimed search comes before the
// timed ones. The two external programs yield a Run each time, which Print sets against an
// ldapsearch reference; Scan yields wall time only. A failed read ends the whole program with
// status 1, so no table is printed from partial results.
constexpr const char* kFilter = "(objectClass=inetOrgPerson)";

double timeScan(const SlapdFixture& slapd, std::size_t& entries) {
  auto [ctx, cancel] = krel::base::WithCancel(krel::base::Background());
  krel::provider::LDAPProvider reader(slapd.Credentials(), 500);
  // The clock starts after the reader is built but before Scan is called, so the time covers the
  // search's start as well as receiving its packs.
  auto start = std::chrono::steady_clock::now();
  auto packs = reader.Scan(ctx, {{{SlapdFixture::kUsersDN}, {kFilter}, 0}});
  if (!packs) {
    std::fprintf(stderr, "scan: %s\n", packs.error().Message().c_str());
    std::exit(1);
  }
  entries = 0;
  // Scan can succeed and the search still fail later, so each pack's error is checked before its
  // items are counted. The loop ends when Recv has nothing more to give.
  while (auto p = packs->Recv()) {
    if (p->Err) {
      std::fprintf(stderr, "scan: %s\n", p->Err.Message().c_str());
      std::exit(1);
    }
    entries += p->Items.size();
  }
  double took = Seconds(std::chrono::steady_clock::now() - start).count();
  cancel();
  return took;
}

// Costs of one child process: elapsed seconds, user plus system CPU seconds, and peak resident
// memory.
struct Run {
  double wall = 0;
  double cpu = 0;
  long max_rss_kib = 0;
};

// Each factor is this run divided by the reference: 3 s against 2 s prints x1.50. A reference CPU
// time of zero prints x0.00 instead of dividing by it.
void Print(const char* what, const Run& r, const Run& reference) {
  std::printf("%-44s wall %8.3f s (x%.2f)  cpu %8.3f s (x%.2f)  peak %7ld KiB\n", what, r.wall,
              r.wall / reference.wall, r.cpu, reference.cpu > 0 ? r.cpu / reference.cpu : 0.0, r.max_rss_kib);
}

// The whole command as an operator runs it: get-users -limit 0, all users
// listed on standard output.
Run timeGetUsers(const std::string& config) {
  krel::testing::ProcessOptions opts;
  opts.timeout = std::chrono::minutes(20);
  opts.env = {{"LOG_LEVEL", "1"}};
  auto start = std::chrono::steady_clock::now();
  auto r = krel::testing::RunProcess(krel::testing::ConnectorBinary(), {"get-users", "-config", config, "-limit", "0"},
                                     opts);
  // The elapsed time is taken once RunProcess has returned, so it includes starting the program
  // and waiting for it to end.
  Run run{Seconds(std::chrono::steady_clock::now() - start).count(), r.user_seconds + r.system_seconds,
          r.max_rss_kib};
  if (r.exit_code != 0) {
    // Standard output may already hold a long user listing, so just its first 2000 bytes are
    // shown.
    std::fprintf(stderr, "get-users failed: %s\n", r.out.substr(0, 2000).c_str());
    std::exit(1);
  }
  return run;
}

// The value of deref goes to ldapsearch's -a option, which decides when aliases are followed;
// entries receives the number of results found in the output.
Run timeLdapsearch(const SlapdFixture& slapd, std::size_t& entries, const std::string& deref = "never") {
  auto start = std::chrono::steady_clock::now();
  krel::testing::ProcessOptions opts;
  opts.timeout = std::chrono::minutes(20);
  auto r = krel::testing::RunProcess(
      "/usr/bin/ldapsearch",
      {"-LLL", "-x", "-a", deref, "-H", slapd.URL(), "-D", SlapdFixture::kRootDN, "-w",
       SlapdFixture::kRootPassword, "-b", SlapdFixture::kUsersDN, "-E", "pr=100/noprompt", kFilter},
      opts);
  Run run{Seconds(std::chrono::steady_clock::now() - start).count(), r.user_seconds + r.system_seconds,
          r.max_rss_kib};
  if (r.exit_code != 0) {
    std::fprintf(stderr, "ldapsearch failed: %s\n", r.err.c_str());
    std::exit(1);
  }
  entries = 0;
  // Matching the line feed as well counts only a dn at the start of a line. The very first entry
  // has none before it and is added separately: with three entries the loop finds two and the next
  // check the third.
  for (std::size_t pos = 0; (pos = r.out.find("\ndn: ", pos)) != std::string::npos; ++pos) ++entries;
  if (r.out.rfind("dn: ", 0) == 0) ++entries;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  krel::testing::TempDir scratch;
  SlapdFixture slapd;
  slapd.AddUsers(1, count);
  std::string err = slapd.Start();
  if (!err.empty()) {
    std::fprintf(stderr, "slapd: %s\n", err.c_str());
    return 1;
  }
  // One untimed pass warms the server's cache.
  std::size_t n = 0;
  timeLdapsearch(slapd, n);

  krel::testing::ConnectorConfig cfg;
  cfg.ldap_port = slapd.Port();
  cfg.user_dn = SlapdFixture::kRootDN;
  cfg.password = SlapdFixture::kRootPassword;
  cfg.base_dn = SlapdFixture::kBaseDN;
  cfg.key = krel::testing::GenerateRSAKey(2048);
  // The command gets the same base DN and filter as the other readers, so the times are for the
  // same set of users. The filter is quoted to keep YAML from interpreting its characters.
  cfg.searching = std::string("- base_dn: ") + SlapdFixture::kUsersDN + "\n  filter: \"" + kFilter +
                  "\"\n  domain_name: pelloran.local\n  attribute_mapping:\n    user_id: uid\n    email: mail\n"
                  "    name_attrs: [givenName, sn]\n    position_attrs: [title]\n";
  // The file lives in scratch, which has to outlast the get-users run that reads it.
  const std::string config = cfg.Write(scratch);

  std::size_t scan_entries = 0;
  std::size_t ldapsearch_entries = 0;
  double scan = timeScan(slapd, scan_entries);
  Run ldapsearch = timeLdapsearch(slapd, ldapsearch_entries);
  // Scan dereferences aliases while searching; so does this run.
  Run ldapsearch_deref = timeLdapsearch(slapd, n, "search");
  Run get_users = timeGetUsers(config);
  // The counts are printed but not compared; the times are comparable only if they agree.
  std::printf("entries: Scan %zu, ldapsearch %zu\n", scan_entries, ldapsearch_entries);
  std::printf("Scan in process: %.3f s\n", scan);
  Print("ldapsearch -E pr=100/noprompt", ldapsearch, ldapsearch);
  Print("ldapsearch -a search -E pr=100/noprompt", ldapsearch_deref, ldapsearch);
  Print("get-users -limit 0", get_users, ldapsearch);
  // The command is shown against both ldapsearch runs, as following aliases may itself change the
  // server's work.
  Print("get-users -limit 0 against the same deref", get_users, ldapsearch_deref);
  return 0;
}
