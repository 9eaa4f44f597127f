#include "safeguard/snapshot_preview.h"

#include <algorithm>

#include "safeguard/baseline.h"
#include "safeguard/run_comparison.h"
#include "safeguard/state_lock.h"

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

// The report of one snapshot, once it is read.
PreviewReport MakeReport(const config::Safeguard& settings, const Baseline& baseline,
                         std::span<const std::string_view> lines, std::size_t limit) {
  const RunComparison compared = CompareWithBaseline(baseline, lines, true);
  PreviewReport report;
  report.state_file = settings.state_file;
  report.previous = baseline.state;
  report.by_user = compared.comparison.changes.has_value();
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
    const StoredUsers& stored = *baseline.users;
    auto stored_key = [&stored](std::size_t i) { return Key(stored.Shown(i).id, stored.Shown(i).email); };
    report.removed = FirstByID(compared.diff.removed, limit, stored_key, [&stored](std::size_t i) {
      return PreviewUser{std::string(stored.Shown(i).id), std::string(stored.Shown(i).email), {}};
    });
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

const base::Error& ErrPreviewEnds() {
  static const base::Error err = base::Error::New("a preview sends nothing");
  return err;
}

base::Result<std::optional<SnapshotPreview>> PreviewHooks(const config::General& cfg, std::size_t limit) {
  auto settings = cfg.ResolveSafeguard();
  if (!settings) return base::Fail(settings.error());
  if (!*settings) return std::optional<SnapshotPreview>();
  // Held only while the state is read: a preview must not keep a scheduled
  // run from starting while it reads the directory.
  auto lock = StateLock::ForLook((*settings)->state_file);
  if (!lock) return base::Fail(lock.error());
  const std::optional<std::string> platform = *lock ? (*lock)->PlatformSyncID() : std::nullopt;
  auto baseline = ReadBaseline((*settings)->state_file, true, platform);
  if (!baseline) return base::Fail(baseline.error());
  lock->reset();

  SnapshotPreview preview;
  preview.report = std::make_shared<std::optional<PreviewReport>>();
  auto shared = std::make_shared<const std::pair<config::Safeguard, Baseline>>(std::move(**settings),
                                                                               std::move(*baseline));
  preview.hooks.before_send = [shared, report = preview.report, limit](const core::SnapshotRecords& records,
                                                                       metrics::RunTally&) {
    *report = MakeReport(shared->first, shared->second, records.lines, limit);
    return ErrPreviewEnds();
  };
  return std::optional<SnapshotPreview>(std::move(preview));
}

}  // namespace krel::safeguard
