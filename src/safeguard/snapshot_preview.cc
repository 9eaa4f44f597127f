#include "safeguard/snapshot_preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "safeguard/baseline.h"
#include "safeguard/run_comparison.h"
#include "safeguard/state_lock.h"
#include "safeguard/users_file.h"

namespace krel::safeguard {
namespace {

using Key = std::pair<std::string_view, std::string_view>;

// The first `limit` (0: all) of the users offered to it, by id and then
// e-mail: no more are kept than are shown, the rest are only counted.
class FirstUsers {
 public:
  explicit FirstUsers(std::size_t limit) : limit_(limit) {}

  // Makes the user with `make` only when it is among the first so far.
  template <typename Make>
  void Offer(std::string_view id, std::string_view email, const Make& make) {
    if (limit_ == 0 || kept_.size() < limit_) {
      kept_.push_back(make());
      if (limit_ != 0) std::push_heap(kept_.begin(), kept_.end(), Before);
      return;
    }
    if (Key(id, email) >= Key(kept_.front().id, kept_.front().email)) return;
    std::pop_heap(kept_.begin(), kept_.end(), Before);
    kept_.back() = make();
    std::push_heap(kept_.begin(), kept_.end(), Before);
  }

  std::vector<PreviewUser> Sorted() && {
    std::sort(kept_.begin(), kept_.end(), Before);
    return std::move(kept_);
  }

 private:
  static bool Before(const PreviewUser& a, const PreviewUser& b) { return Key(a.id, a.email) < Key(b.id, b.email); }

  std::size_t limit_;
  std::vector<PreviewUser> kept_;  // a heap, the greatest first, while `limit_` bounds it
};

// The added and the changed users to show, from the run's lines walked in
// order: which lines they are is all that is kept of them beforehand.
base::Error CurrentUsers(const SnapshotRecords& records, const RunComparison& compared, PreviewReport& report) {
  std::vector<std::uint32_t> added;  // line numbers, ascending
  added.reserve(compared.diff.added.size());
  for (std::size_t i : compared.diff.added) added.push_back(compared.users.line_of[i]);
  std::sort(added.begin(), added.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;  // line number, index into the diff's list
  changed.reserve(compared.diff.changed.size());
  for (std::uint32_t k = 0; k < compared.diff.changed.size(); ++k) {
    changed.emplace_back(compared.users.line_of[compared.diff.changed[k].current], k);
  }
  std::sort(changed.begin(), changed.end());

  FirstUsers first_added(report.limit);
  FirstUsers first_changed(report.limit);
  std::size_t next_added = 0;
  std::size_t next_changed = 0;
  std::uint32_t line = 0;
  base::Error err = records.ForEachLine([&](std::string_view text) {
    const std::uint32_t at = line++;
    const bool is_added = next_added < added.size() && added[next_added] == at;
    const bool is_changed = next_changed < changed.size() && changed[next_changed].first == at;
    if (!is_added && !is_changed) return;
    const RecordFields r = SplitRecordLine(text);
    if (is_added) {
      ++next_added;
      first_added.Offer(r.id, r.fields[0], [&r] { return PreviewUser{std::string(r.id), std::string(r.fields[0]), {}}; });
    }
    if (is_changed) {
      const ChangedUser& c = compared.diff.changed[changed[next_changed++].second];
      first_changed.Offer(r.id, r.fields[0], [&r, &c] {
        PreviewUser user{std::string(r.id), std::string(r.fields[0]), {}};
        for (std::size_t f = 0; f < kUserFieldCount; ++f) {
          if (c.fields[f]) user.changed.emplace_back(UserFieldName(f), r.fields[f]);
        }
        return user;
      });
    }
  });
  if (err) return err;
  report.added = std::move(first_added).Sorted();
  report.changed = std::move(first_changed).Sorted();
  return {};
}

}  // namespace

// What tells one committed state from the next: each file's identity (a
// commit renames a new file into place) and the lock file's note (written
// in place, so its bytes are compared). Named outside the anonymous
// namespace: a preview guard keeps the mark it read under.
struct FileMark {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileMark&, const FileMark&) = default;
};
struct StateMark {
  FileMark state;
  FileMark users;
  std::string note;
  friend bool operator==(const StateMark&, const StateMark&) = default;
};

namespace {

FileMark MarkOfFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return FileMark{true, st.st_dev, st.st_ino, st.st_size,
                  std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

StateMark MarkOf(const std::string& state_file) {
  StateMark mark{MarkOfFile(state_file), MarkOfFile(UsersFilePath(state_file)), {}};
  if (auto note = PeekPlatformSyncID(state_file); note && *note) mark.note = **note;
  return mark;
}

// A run may commit while a preview reads: so many reads of the state are
// tried for one that no commit came between.
constexpr int kStateReadTries = 5;

// The last committed state, read without the lock that a run holds for its
// whole length; the mark it was read under.
base::Result<std::pair<OpenedBaseline, StateMark>> ReadCommitted(const std::string& state_file) {
  for (int attempt = 1;; ++attempt) {
    StateMark before = MarkOf(state_file);
    auto platform = PeekPlatformSyncID(state_file);
    if (!platform) return base::Fail(platform.error());
    auto baseline = OpenBaseline(state_file, *platform);
    const bool steady = MarkOf(state_file) == before;
    if (steady || attempt == kStateReadTries) {
      if (!baseline) return base::Fail(baseline.error());
      return std::pair{std::move(*baseline), std::move(before)};
    }
  }
}

// The report of one snapshot, once it is read; `users` were built from
// `records` as the run took them in.
base::Result<PreviewReport> MakeReport(const config::Safeguard& settings, const OpenedBaseline& baseline,
                                       RunUsers users, const SnapshotRecords& records, std::size_t limit) {
  auto read = CompareWithBaseline(baseline, std::move(users), true);
  if (!read) return base::Fail(read.error());
  // Compared: the lists need only the line numbers.
  std::vector<UserEntry>().swap(read->users.entries);
  const RunComparison& compared = *read;
  PreviewReport report;
  report.state_file = settings.state_file;
  report.previous = baseline.state;
  report.by_user = compared.comparison.changes.has_value();
  if (!report.by_user && baseline.state) {
    report.by_count_because =
        baseline.users_problem.empty() ? std::string(kNoUsersFileYet) : baseline.users_problem;
  }
  report.users = compared.comparison.records;
  report.counts = compared.comparison.changes.value_or(UserChanges{});
  report.refusal = Refusal(settings, compared.comparison);
  report.limit = limit;
  if (base::Error err = CurrentUsers(records, compared, report)) return base::Fail(err);
  if (baseline.users) {
    auto removed = RemovedUsers(*baseline.users, compared.diff.removed, limit);
    if (!removed) return base::Fail(removed.error());
    report.removed = std::move(*removed);
  }
  return report;
}

}  // namespace

base::Result<std::vector<PreviewUser>> RemovedUsers(const StoredUsersFile& file,
                                                    const std::vector<std::size_t>& removed, std::size_t limit) {
  FirstUsers first(limit);
  if (removed.empty()) return std::move(first).Sorted();
  std::size_t next = 0;
  base::Error err = file.ForEachShown([&](std::size_t i, const ShownUser& shown) {
    if (next == removed.size() || removed[next] != i) return;
    ++next;
    first.Offer(shown.id, shown.email,
                [&shown] { return PreviewUser{std::string(shown.id), std::string(shown.email), {}}; });
  });
  if (err) return base::Fail(err);
  return std::move(first).Sorted();
}

struct PreviewGuard::Read {
  config::Safeguard settings;
  OpenedBaseline baseline;
  StateMark mark;
};

base::Result<PreviewGuard> PreviewGuard::Open(const config::Safeguard& settings, std::size_t limit) {
  // Read without the run's lock: a preview must neither wait for a scheduled
  // run nor keep one from starting while it reads the directory.
  auto committed = ReadCommitted(settings.state_file);
  if (!committed) return base::Fail(committed.error());
  PreviewGuard preview;
  preview.read_ = std::make_unique<const Read>(
      Read{settings, std::move(committed->first), std::move(committed->second)});
  preview.limit_ = limit;
  return preview;
}

PreviewGuard::PreviewGuard() = default;
PreviewGuard::PreviewGuard(PreviewGuard&&) noexcept = default;
PreviewGuard& PreviewGuard::operator=(PreviewGuard&&) noexcept = default;
PreviewGuard::~PreviewGuard() = default;

base::Error PreviewGuard::Check(const SnapshotRecords& records, const metrics::RunTally& tally) {
  if (intake_.Count() != records.count) {
    return base::Errorf("the preview took in {} record lines of the {} in the snapshot", intake_.Count(),
                        records.count);
  }
  auto made = MakeReport(read_->settings, read_->baseline, intake_.Finish(), records, limit_);
  if (!made) return made.error();
  report_ = std::move(*made);
  report_->state_changed = MarkOf(read_->settings.state_file) != read_->mark;
  report_->entries_read = tally.users_read;
  report_->left_out = tally.skipped;
  return {};
}

}  // namespace krel::safeguard
