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

// The first `limit` (0: all) of `items` by id and then e-mail, made into
// preview users; the rest are only counted.
template <typename Item, typename KeyOf, typename Make>
std::vector<PreviewUser> FirstByID(std::vector<Item> items, std::size_t limit, const KeyOf& key_of,
                                   const Make& make) {
  const std::size_t keep = limit == 0 ? items.size() : std::min(limit, items.size());
  std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep), items.end(),
                    [&key_of](const Item& a, const Item& b) { return key_of(a) < key_of(b); });
  std::vector<PreviewUser> out;
  out.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) out.push_back(make(items[k]));
  return out;
}

using Key = std::pair<std::string_view, std::string_view>;

// What tells one committed state from the next: each file's identity (a
// commit renames a new file into place) and the lock file's note (written
// in place, so its bytes are compared).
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

// The report of one snapshot, once it is read.
base::Result<PreviewReport> MakeReport(const config::Safeguard& settings, const OpenedBaseline& baseline,
                                       std::span<const std::string_view> lines, std::size_t limit) {
  auto read = CompareWithBaseline(baseline, lines, true);
  if (!read) return base::Fail(read.error());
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

  auto current = [&](std::size_t i) { return SplitRecordLine(lines[compared.users.line_of[i]]); };
  auto current_key = [&](std::size_t i) {
    const RecordFields r = current(i);
    return Key(r.id, r.fields[0]);
  };
  report.added = FirstByID(compared.diff.added, limit, current_key, [&](std::size_t i) {
    const RecordFields r = current(i);
    return PreviewUser{std::string(r.id), std::string(r.fields[0]), {}};
  });
  if (baseline.users) {
    auto removed = RemovedUsers(*baseline.users, compared.diff.removed, limit);
    if (!removed) return base::Fail(removed.error());
    report.removed = std::move(*removed);
  }
  report.changed = FirstByID(
      compared.diff.changed, limit, [&](const ChangedUser& c) { return current_key(c.current); },
      [&](const ChangedUser& c) {
        const RecordFields r = current(c.current);
        PreviewUser user{std::string(r.id), std::string(r.fields[0]), {}};
        for (std::size_t f = 0; f < kUserFieldCount; ++f) {
          if (c.fields[f]) user.changed.emplace_back(UserFieldName(f), r.fields[f]);
        }
        return user;
      });
  return report;
}

}  // namespace

base::Result<std::vector<PreviewUser>> RemovedUsers(const StoredUsersFile& file,
                                                    const std::vector<std::size_t>& removed, std::size_t limit) {
  std::vector<PreviewUser> kept;  // a heap, the greatest first, while `limit` bounds it
  auto before = [](const PreviewUser& a, const PreviewUser& b) { return Key(a.id, a.email) < Key(b.id, b.email); };
  if (removed.empty()) return kept;
  std::size_t next = 0;
  base::Error err = file.ForEachShown([&](std::size_t i, const ShownUser& shown) {
    if (next == removed.size() || removed[next] != i) return;
    ++next;
    if (limit == 0 || kept.size() < limit) {
      kept.push_back(PreviewUser{std::string(shown.id), std::string(shown.email), {}});
      if (limit != 0) std::push_heap(kept.begin(), kept.end(), before);
      return;
    }
    if (Key(shown.id, shown.email) >= Key(kept.front().id, kept.front().email)) return;
    std::pop_heap(kept.begin(), kept.end(), before);
    kept.back() = PreviewUser{std::string(shown.id), std::string(shown.email), {}};
    std::push_heap(kept.begin(), kept.end(), before);
  });
  if (err) return base::Fail(err);
  std::sort(kept.begin(), kept.end(), before);
  return kept;
}

const base::Error& ErrPreviewEnds() {
  static const base::Error err = base::Error::New("a preview sends nothing");
  return err;
}

base::Result<std::optional<SnapshotPreview>> PreviewHooks(const config::General& cfg, std::size_t limit) {
  auto settings = cfg.ResolveSafeguard();
  if (!settings) return base::Fail(settings.error());
  if (!*settings) return std::optional<SnapshotPreview>();
  // Read without the run's lock: a preview must neither wait for a scheduled
  // run nor keep one from starting while it reads the directory.
  auto committed = ReadCommitted((*settings)->state_file);
  if (!committed) return base::Fail(committed.error());

  SnapshotPreview preview;
  preview.report = std::make_shared<std::optional<PreviewReport>>();
  struct Read {
    config::Safeguard settings;
    OpenedBaseline baseline;
    StateMark mark;
  };
  auto read = std::make_shared<const Read>(
      Read{std::move(**settings), std::move(committed->first), std::move(committed->second)});
  preview.hooks.before_send = [read, report = preview.report, limit](const core::SnapshotRecords& records,
                                                                     metrics::RunTally& tally) {
    auto made = MakeReport(read->settings, read->baseline, records.lines, limit);
    if (!made) return made.error();
    *report = std::move(*made);
    (*report)->state_changed = MarkOf(read->settings.state_file) != read->mark;
    (*report)->entries_read = tally.users_read;
    (*report)->left_out = tally.skipped;
    return ErrPreviewEnds();
  };
  return std::optional<SnapshotPreview>(std::move(preview));
}

}  // namespace krel::safeguard
