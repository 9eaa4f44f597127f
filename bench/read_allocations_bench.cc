// Allocations per user of the read road: the directory read page by page,
// every entry converted, written as a record line and batched, as
// `get-users -limit 0` does it, against the directory a configuration file
// names. Every malloc, calloc and realloc of the process is counted, so
// libldap's and liblber's own allocations are in the figure too.
//
//   krel_read_allocations_bench CONFIG [ROUNDS]
//
// bench/perf-report.sh runs it beside the timed commands. It prints, for the
// median round, the users read, the allocations and the bytes allocated in
// all and per user, and the CPU time.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "config/general.h"
#include "sync/production_seams.h"
#include "sync/run.h"
#include "metrics/run_tally.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<unsigned long long> allocations{0};
std::atomic<unsigned long long> bytes{0};

void Count(std::size_t n) {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace

// operator new ends in malloc, so these see every allocation of C and C++.
extern "C" void* malloc(size_t n) {
  Count(n);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t count, size_t n) {
  Count(count * n);
  return __libc_calloc(count, n);
}
extern "C" void* realloc(void* p, size_t n) {
  Count(n);
  return __libc_realloc(p, n);
}

namespace {

using namespace krel;

double CPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Round {
  unsigned long long allocations = 0;
  unsigned long long bytes = 0;
  std::uint64_t users = 0;
  double cpu = 0;
};

// Counts the packages of a read and keeps none.
class PackageCount : public sync::Uploader {
 public:
  base::Error Upload(int, std::string_view) override {
    ++count;
    return {};
  }
  std::size_t count = 0;
};

bool ReadOnce(const config::General& file, Round& round) {
  // Every user, in plain packages: the read road alone.
  sync::PlanChoices choices;
  choices.cause = "get-users";
  choices.intake = sync::IntakePlan{};
  choices.seal = false;
  auto plan = sync::ResolvePlan(file, choices);
  if (!plan) {
    std::fprintf(stderr, "the plan failed: %s\n", plan.error().Message().c_str());
    return false;
  }
  sync::LdapDirectory directory(*plan->directory);
  PackageCount packages;
  const sync::SystemClock clock;
  metrics::RunTally tally;
  sync::RunRequest request;
  request.read_ctx = base::Background();
  request.tally = &tally;
  allocations = 0;
  bytes = 0;
  const double cpu_before = CPUSeconds();
  counting = true;
  base::Error err = sync::Run(*plan, sync::Seams{directory, &packages, nullptr, clock}, request);
  counting = false;
  round.cpu = CPUSeconds() - cpu_before;
  round.allocations = allocations;
  round.bytes = bytes;
  round.users = tally.users_read;
  if (err) {
    std::fprintf(stderr, "the read failed: %s\n", err.Message().c_str());
    return false;
  }
  return packages.count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CONFIG [ROUNDS]\n", argv[0]);
    return 2;
  }
  auto file = config::Parse(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().Message().c_str());
    return 1;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<Round> done;
  for (int i = 0; i < rounds; ++i) {
    Round round;
    if (!ReadOnce(*file, round)) return 1;
    done.push_back(round);
  }
  std::sort(done.begin(), done.end(), [](const Round& a, const Round& b) { return a.cpu < b.cpu; });
  const Round& median = done[done.size() / 2];
  const double users = static_cast<double>(std::max<std::uint64_t>(median.users, 1));
  std::printf("users %llu, allocations %llu (%.1f per user), allocated %.1f MiB (%.0f bytes per user), "
              "CPU %.3f s (median of %d rounds)\n",
              static_cast<unsigned long long>(median.users), median.allocations, median.allocations / users,
              median.bytes / 1048576.0, median.bytes / users, median.cpu, rounds);
  return 0;
}
