#include "core/converter.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "entity/mapped_attributes.h"
#include "util/ad_binary.h"
#include "util/control_chars.h"
#include "util/normalize.h"
#include "util/text_trim.h"
#include "util/utf8.h"

namespace krel::core {
namespace {

std::string_view FirstValue(const AttrValues& values) { return values.empty() ? std::string_view() : values.front(); }

// The first values of the listed attributes that have one, joined by a
// space, into `joined`; only the first such attribute under "one_of". Empty
// when no listed attribute has a value.
void Compose(const EntryAttrMap& entry, const std::vector<std::string>& attrs, const std::string& policy,
             std::string& joined) {
  joined.clear();
  for (const std::string& name : attrs) {
    auto it = entry.find(name);
    if (it == entry.end()) continue;
    std::string_view value = util::TrimSpace(FirstValue(it->second));
    if (value.empty()) continue;
    // Every part is trimmed and not empty: the join has no space at either end.
    if (!joined.empty()) joined += ' ';
    joined += value;
    if (policy == "one_of") break;
  }
}

// The first value of `name` in `attrs`; empty when it has none.
std::string_view FirstValueOf(const EntryAttrMap& attrs, std::string_view name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? std::string_view() : FirstValue(it->second);
}

// The record line has no quoting: ";" would add a field and a line break
// would split the line. No control character reaches a record at all: the
// records are printed and read on terminals, where ESC and its kin act.
void appendCSVText(std::string& line, std::string_view text) {
  const std::size_t from = line.size();
  util::AppendReplacingControls(line, text);
  for (std::size_t i = from; i < line.size(); ++i) {
    if (line[i] == ';') line[i] = ',';
  }
}

// An id or an e-mail is a key: changed, it would name another account.
bool BreaksLine(std::string_view text) { return text.find(';') != std::string_view::npos || util::HasControl(text); }

// The text of every value, or nothing when one of them is not of the
// format's shape. Binary values are rendered before any trimming, which
// would otherwise eat bytes that read as white space.
std::optional<std::vector<std::string>> Render(const util::ADBinaryFormat& format,
                                               std::span<const std::string_view> values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (std::string_view v : values) {
    std::optional<std::string> text = format.format(v);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

namespace {

// Whether TrimmedNonBlank would keep `values` as they are.
bool TrimmedAndNonBlank(std::span<const std::string_view> values) {
  return std::all_of(values.begin(), values.end(), [](std::string_view v) {
    const std::string_view trimmed = util::TrimSpace(v);
    return !trimmed.empty() && trimmed.size() == v.size();
  });
}

// The name of `wanted` that `name` normalises to; none when it lacks it.
// `key` is where the normalised name is made, without an allocation once
// it has room for the longest.
const std::string* WantedName(std::string_view name, const std::set<std::string, std::less<>>& wanted,
                              std::string& key) {
  key.clear();
  util::AppendNormalized(key, name);
  if (key.empty()) return nullptr;
  auto it = wanted.find(key);
  return it == wanted.end() ? nullptr : &*it;
}

}  // namespace

void FillEntryAttrMap(const provider::Entry& entry, const std::set<std::string, std::less<>>& wanted,
                      EntryAttrMap& out, std::string& key, std::set<std::string, std::less<>>* unrenderable) {
  out.clear();
  out.reserve(wanted.size());
  for (const provider::AttributeView& a : entry.Attributes()) {
    const std::string* name = WantedName(a.name, wanted, key);
    if (!name) continue;
    // A later attribute of the same name replaces the earlier one whole.
    if (unrenderable) unrenderable->erase(*name);
    AttrValues& values = out[*name];
    const util::ADBinaryFormat* binary = util::ADBinaryFormatOf(*name);
    if (!binary) {
      if (TrimmedAndNonBlank(a.values)) {
        values = AttrValues::Borrow(a.values);
      } else {
        values = util::TrimmedNonBlank(std::vector<std::string>(a.values.begin(), a.values.end()));
      }
      continue;
    }
    std::optional<std::vector<std::string>> texts = Render(*binary, a.values);
    if (!texts) {
      values.clear();
      if (unrenderable) unrenderable->insert(*name);
      continue;
    }
    values = std::move(*texts);
  }
}

EntryAttrMap convToEntryAttrMap(const provider::Entry& entry, const std::set<std::string, std::less<>>& wanted,
                                std::set<std::string, std::less<>>* unrenderable) {
  EntryAttrMap out;
  std::string key;
  FillEntryAttrMap(entry, wanted, out, key, unrenderable);
  return out;
}

namespace {

// Every attribute name the mapping reads; the values of any other attribute
// never reach a user, so they are not normalised at all.
std::set<std::string, std::less<>> namesRead(const entity::AttributeMapping& m) {
  std::vector<std::string> names = entity::MappedAttributeNames(m);
  return {std::make_move_iterator(names.begin()), std::make_move_iterator(names.end())};
}

// The first of `names` whose first value, the one a field takes, is not
// UTF-8; the first name when none is.
std::string_view NotUTF8Source(const EntryAttrMap& entry, std::span<const std::string> names) {
  for (const std::string& name : names) {
    auto it = entry.find(name);
    if (it != entry.end() && !util::IsValidUTF8(FirstValue(it->second))) return name;
  }
  return names.empty() ? std::string_view() : std::string_view(names.front());
}

}  // namespace

Converter::Converter(entity::AttributeMapping attr, entity::UserStatus user_status, std::vector<std::string> domains,
                     std::chrono::system_clock::time_point run_start)
    : attr_(std::move(attr)),
      rules_(attr_, run_start),
      user_status_(user_status),
      domains_(domains.begin(), domains.end()),
      names_read_(namesRead(attr_)) {}

std::vector<entity::LDAPUser> Converter::ConvertEntries(const std::vector<provider::Entry>& entries) const {
  std::vector<entity::LDAPUser> users;
  users.reserve(entries.size());
  Scratch scratch;
  for (const provider::Entry& e : entries) users.push_back(convert(e, scratch));
  return users;
}

entity::LDAPUser Converter::convert(const provider::Entry& entry) const {
  Scratch scratch;
  return convert(entry, scratch);
}

entity::LDAPUser Converter::convert(const provider::Entry& entry, Scratch& scratch) const {
  entity::LDAPUser user;
  std::set<std::string, std::less<>> unrenderable;
  FillEntryAttrMap(entry, names_read_, scratch.attrs, scratch.key, &unrenderable);
  const EntryAttrMap& attrs = scratch.attrs;
  const std::string_view id = FirstValueOf(attrs, attr_.user_id);
  const std::string_view email = FirstValueOf(attrs, attr_.email);
  Compose(attrs, attr_.name_attrs, attr_.name_policy, scratch.name);
  Compose(attrs, attr_.position_attrs, attr_.position_policy, scratch.position);
  // Lowering keeps the length of all but a few characters: one allocation.
  user.Reserve(entry.DN().size() + id.size() + email.size() + scratch.name.size() + scratch.position.size());
  user.SetDN(entry.DN());
  user.SetID(id);
  user.SetEmail(email);
  user.SetName(scratch.name);
  user.SetPosition(scratch.position);

  const AttributeRuleSet::Verdict verdict = rules_.Apply(attrs, entry.DN());
  if (verdict.skip) user.SetSkip();
  if (verdict.status) user.SetStatus(*verdict.status);
  user.SetRefusal(whyRefused(user, attrs, unrenderable));
  return user;
}

std::string Converter::whyRefused(const entity::LDAPUser& user, const EntryAttrMap& attrs,
                               const std::set<std::string, std::less<>>& unrenderable) const {
  if (!unrenderable.empty()) {
    const std::string& name = *unrenderable.begin();
    return fmt::format("user [{}] is left out: attribute [{}] holds a value that is not {}", user.DN(), name,
                       util::ADBinaryFormatOf(name)->shape);
  }
  // A field is UTF-8 exactly when every value it took is, so only a field
  // that is not needs its source found.
  const struct {
    std::string_view field;
    std::span<const std::string> sources;
  } fields[] = {{user.ID(), {&attr_.user_id, 1}},
                {user.Email(), {&attr_.email, 1}},
                {user.Name(), attr_.name_attrs},
                {user.Position(), attr_.position_attrs}};
  for (const auto& f : fields) {
    if (util::IsValidUTF8(f.field)) continue;
    return fmt::format("user [{}] is left out: attribute [{}] holds a value that is not valid UTF-8", user.DN(),
                       NotUTF8Source(attrs, f.sources));
  }
  return {};
}

base::Result<std::string> Converter::ToBytes(const entity::LDAPUser& user) const {
  std::string line;
  if (base::Error err = WriteLine(user, line)) return base::Fail(err);
  return line;
}

base::Error Converter::WriteLine(const entity::LDAPUser& user, std::string& line) const {
  line.clear();
  if (!user.Refusal().empty()) return base::Error::New(user.Refusal());
  if (BreaksLine(user.ID()) || BreaksLine(user.Email())) {
    return base::Errorf(
        "user [{}] is left out: its id or e-mail holds \";\" or a control character (a line break, ESC, ...), "
        "which the record line cannot carry",
        util::ReplaceControls(user.DN()));
  }
  const entity::UserStatus status = StatusOf(user);
  line += user.ID();
  line += ';';
  line += user.Email();
  line += ';';
  appendCSVText(line, user.Name());
  line += ';';
  appendCSVText(line, user.Position());
  line += ';';
  line += entity::ToText(status);
  line += '\n';
  return {};
}

std::string Converter::WhyUnsendable(const entity::LDAPUser& user) const {
  if (!user.Refusal().empty()) return {};
  if (!attr_.user_id.empty() && user.ID().empty()) {
    return fmt::format("attribute [{}], which user_id names, has no value", attr_.user_id);
  }
  const struct {
    std::string_view value;
    std::string_view field;
    const std::string& attribute;
  } keys[] = {{user.ID(), "id", attr_.user_id}, {user.Email(), "e-mail", attr_.email}};
  for (const auto& k : keys) {
    if (!util::HasControl(k.value)) continue;
    return fmt::format(
        "its {} (attribute [{}]) holds a control character (a line break, ESC, ...), which the record line "
        "cannot carry",
        k.field, k.attribute);
  }
  return {};
}

entity::UserStatus Converter::StatusOf(const entity::LDAPUser& user) const {
  return user.HasStatus() ? user.Status() : user_status_;
}

bool Converter::AllowDomain(const entity::LDAPUser& user) const {
  std::string domain = user.Domain();
  return !domain.empty() && domains_.contains(domain);
}

}  // namespace krel::core
