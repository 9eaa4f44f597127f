/*
 * Finds which mapped attributes brought a control character into a user's name or position, by
 * looking at the entry's converted values again.
 */
#include "sync/control_sources.h"

#include <algorithm>
#include <set>

#include "core/converter.h"
#include "util/control_chars.h"

namespace krel::sync {

std::vector<std::string> ControlCharacterSources(const entity::AttributeMapping& mapping,
                                                 const provider::Entry& entry) {
  std::vector<std::string> fed = mapping.name_attrs;
  fed.insert(fed.end(), mapping.position_attrs.begin(), mapping.position_attrs.end());
  const std::set<std::string, std::less<>> wanted(fed.begin(), fed.end());
  // The values as the converter takes them: trimmed, blanks dropped.
  const core::EntryAttrMap attrs = core::convToEntryAttrMap(entry, wanted);
  std::vector<std::string> sources;
  for (const std::string& name : fed) {
    auto it = attrs.find(name);
    // Only the first value is looked at: a control character in a second one is not reported.
    if (it == attrs.end() || it->second.empty() || !util::HasControl(it->second.front())) continue;
    // An attribute that feeds both name and position is listed once, at its first place.
    if (std::find(sources.begin(), sources.end(), name) == sources.end()) sources.push_back(name);
  }
  return sources;
}

}  // namespace krel::sync
