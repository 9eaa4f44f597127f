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
#include "support/process.h"
#include "support/slapd_fixture.h"

namespace {

using Seconds = std::chrono::duration<double>;
using krel::testing::SlapdFixture;

constexpr const char* kFilter = "(objectClass=inetOrgPerson)";

double timeScan(const SlapdFixture& slapd, std::size_t& entries) {
  auto [ctx, cancel] = krel::base::WithCancel(krel::base::Background());
  krel::provider::LDAPProvider reader(slapd.Credentials(), 500);
  auto start = std::chrono::steady_clock::now();
  auto packs = reader.Scan(ctx, {{{SlapdFixture::kUsersDN}, {kFilter}, 0}});
  if (!packs) {
    std::fprintf(stderr, "scan: %s\n", packs.error().Message().c_str());
    std::exit(1);
  }
  entries = 0;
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

double timeLdapsearch(const SlapdFixture& slapd, std::size_t& entries, const std::string& deref = "never") {
  auto start = std::chrono::steady_clock::now();
  krel::testing::ProcessOptions opts;
  opts.timeout = std::chrono::minutes(10);
  auto r = krel::testing::RunProcess(
      "/usr/bin/ldapsearch",
      {"-LLL", "-x", "-a", deref, "-H", slapd.URL(), "-D", SlapdFixture::kRootDN, "-w",
       SlapdFixture::kRootPassword, "-b", SlapdFixture::kUsersDN, "-E", "pr=100/noprompt", kFilter},
      opts);
  double took = Seconds(std::chrono::steady_clock::now() - start).count();
  if (r.exit_code != 0) {
    std::fprintf(stderr, "ldapsearch failed: %s\n", r.err.c_str());
    std::exit(1);
  }
  entries = 0;
  for (std::size_t pos = 0; (pos = r.out.find("\ndn: ", pos)) != std::string::npos; ++pos) ++entries;
  if (r.out.rfind("dn: ", 0) == 0) ++entries;
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  SlapdFixture slapd;
  slapd.AddUsers(1, count);
  std::string err = slapd.Start();
  if (!err.empty()) {
    std::fprintf(stderr, "slapd: %s\n", err.c_str());
    return 1;
  }
  // One untimed pass of each warms the server's cache.
  std::size_t n = 0;
  timeScan(slapd, n);
  timeLdapsearch(slapd, n);

  std::size_t scan_entries = 0;
  std::size_t ldapsearch_entries = 0;
  double scan = timeScan(slapd, scan_entries);
  double ldapsearch = timeLdapsearch(slapd, ldapsearch_entries);
  // Scan dereferences aliases while searching; so does this run.
  double ldapsearch_deref = timeLdapsearch(slapd, n, "search");
  std::printf("entries: Scan %zu, ldapsearch %zu\n", scan_entries, ldapsearch_entries);
  std::printf("Scan:                         %.3f s\n", scan);
  std::printf("ldapsearch -E pr=100/noprompt: %.3f s\n", ldapsearch);
  std::printf("ratio Scan / ldapsearch:      %.2f\n", scan / ldapsearch);
  std::printf("ldapsearch -a search -E pr=100/noprompt: %.3f s (ratio Scan / it: %.2f)\n", ldapsearch_deref,
              scan / ldapsearch_deref);
  return 0;
}
