// The deletion safeguard's state for a large directory: writing it after an
// accepted run, reading it back as a run's guard and as a preview, and the
// comparison of a snapshot with it. Each step against a reference measured
// in the same run: the atomic write and the plain read of as many bytes as
// the per-user file has.
//
//   krel_state_bench [USERS [DIR]]     (1,000,000 users, a fresh temporary directory)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "safeguard/baseline.h"
#include "safeguard/run_comparison.h"
#include "safeguard/users_file.h"
#include "util/atomic_write.h"
#include "util/read_file.h"

namespace {

using namespace krel;
using Seconds = std::chrono::duration<double>;

constexpr int kRepeats = 3;

// A record line as an Active Directory run writes it: the objectGUID's text
// as the id, and values of typical lengths.
std::string RecordLine(std::size_t i, const char* position) {
  return fmt::format("{:08x}-1a34-4c1e-9e0c-{:012x};given.surname{}@pelloran.local;Given{} Surname{};{};active\n",
                     static_cast<unsigned>(i * 2654435761u), i, i, i, i, position);
}

double CPUSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time, and the CPU time of this process: on a machine shared with
// other work the wall time also counts the waits for a core.
struct Cost {
  double wall = 0;
  double cpu = 0;
};

// The lines of `batch` that end at `ends`.
std::vector<std::string_view> Lines(const std::string& batch, const std::vector<std::size_t>& ends) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end : ends) {
    lines.emplace_back(batch.data() + start, end - start);
    start = end;
  }
  return lines;
}

// The run of kRepeats runs of `step` with the median wall time.
Cost Median(const std::function<void()>& step) {
  std::vector<Cost> costs;
  for (int k = 0; k < kRepeats; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CPUSeconds();
    step();
    costs.push_back({Seconds(std::chrono::steady_clock::now() - start).count(), CPUSeconds() - cpu_start});
  }
  std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.wall < b.wall; });
  return costs[kRepeats / 2];
}

void Row(const std::string& step, const Cost& cost, const Cost& reference) {
  std::printf("| %-55s | %6.3f | x%5.2f | %6.3f |\n", step.c_str(), cost.wall, cost.wall / reference.wall, cost.cpu);
}

void Check(const base::Error& err) {
  if (!err) return;
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  std::exit(1);
}

template <typename T>
T Check(base::Result<T> result) {
  if (!result) Check(result.error());
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t users = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  const std::filesystem::path dir =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::temp_directory_path() / fmt::format("krel-state-bench-{}", ::getpid());
  const std::string state_file = (dir / "state.json").string();

  // The snapshot as a run holds it (record lines one after the other, as in
  // the processor's batches), and the next one: 10% of the users gone, as
  // many new, 5% with another position.
  std::string batch;
  std::string next_batch;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> next_ends;
  for (std::size_t i = 0; i < users; ++i) {
    batch += RecordLine(i, "Engineer");
    ends.push_back(batch.size());
  }
  for (std::size_t i = users / 10; i < users + users / 10; ++i) {
    next_batch += RecordLine(i, i % 20 == 0 ? "Lead Engineer" : "Engineer");
    next_ends.push_back(next_batch.size());
  }
  const std::vector<std::string_view> lines = Lines(batch, ends);
  const std::vector<std::string_view> next = Lines(next_batch, next_ends);
  const std::size_t line_bytes = batch.size();

  const safeguard::SnapshotState state{"0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d", util::ZonedTime::Now(),
                                       static_cast<std::uint32_t>(users)};
  safeguard::RunUsers run_users;
  const Cost build = Median([&] { run_users = safeguard::UsersOfRecords(lines); });
  const Cost write = Median([&] { Check(safeguard::WriteBaseline(state_file, state, run_users, lines)); });
  const std::string users_file = safeguard::UsersFilePath(state_file);
  const auto file_size = std::filesystem::file_size(users_file);

  const std::string same_size(file_size, 'x');
  const std::string reference_file = (dir / "reference.bin").string();
  const Cost write_reference = Median([&] { Check(util::WriteFileAtomically(reference_file, same_size)); });
  const Cost read_reference = Median([&] { Check(util::ReadFile(reference_file, file_size)); });
  safeguard::OpenedBaseline baseline;
  const Cost open = Median([&] { baseline = Check(safeguard::OpenBaseline(state_file, std::nullopt)); });
  const Cost read_whole = Median([&] { Check(safeguard::ReadBaseline(state_file, true, std::nullopt)); });
  safeguard::RunComparison compared;
  const Cost compare = Median([&] { compared = Check(safeguard::CompareWithBaseline(baseline, next, false)); });

  std::printf("users: %zu, record lines: %.1f MB\n", users, static_cast<double>(line_bytes) / 1e6);
  std::printf("per-user file: %ju bytes (%.1f bytes a user; the entries alone %zu bytes, 24 a user), state.json: "
              "%ju bytes\n",
              static_cast<std::uintmax_t>(file_size), static_cast<double>(file_size) / static_cast<double>(users),
              users * sizeof(safeguard::UserEntry),
              static_cast<std::uintmax_t>(std::filesystem::file_size(state_file)));
  std::printf("next snapshot: %u added, %u removed, %u changed, %u unchanged\n\n", compared.diff.counts.added,
              compared.diff.counts.removed, compared.diff.counts.changed, compared.diff.counts.unchanged);
  std::printf("| %-55s | %6s | %6s | %6s |\n", "step (the run of 3 with the median wall time)", "wall s",
              "vs ref", "CPU s");
  std::printf("|%s|-------:|-------:|-------:|\n", std::string(57, '-').c_str());
  Row("reference: write as many bytes atomically (fsync)", write_reference, write_reference);
  Row("hash and sort the users of the record lines", build, write_reference);
  Row("write the state (encode, checksum, two atomic writes)", write, write_reference);
  Row("reference: read as many bytes", read_reference, read_reference);
  Row("open it as a run and a preview do (check it in pieces)", open, read_reference);
  Row("read it back whole (entries, ids and e-mails)", read_whole, read_reference);
  Row("compare the next snapshot (hash, sort, read in order)", compare, read_reference);
  std::filesystem::remove_all(dir);
  return 0;
}
