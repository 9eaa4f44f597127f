#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/general.h"
#include "config/value_checks.h"
#include "entity/attribute_rules.h"
#include "util/directory_time.h"
#include "util/flag_bits.h"
#include "util/normalize.h"
#include "util/text_trim.h"

namespace krel::config {
namespace {

// What separates the domains of a domain list: runs of ASCII white space
// (space, tab, line feed, form feed, carriage return), commas and
// semicolons. A plain character scan rather than a regular expression:
// std::regex recurses per character of a match and can exhaust the stack on
// a long run of separators.
constexpr std::string_view kDomainSeparators = " \t\n\f\r,;";

// `values` with repetitions removed; the first occurrence keeps its place.
std::vector<std::string> Distinct(std::vector<std::string> values) {
  // The set stores its own copy of v, so v can still be moved into out right after the insertion.
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(values.size());
  for (std::string& v : values) {
    if (seen.insert(v).second) out.push_back(std::move(v));
  }
  return out;
}

// The single value comes first and neither form is split, since DNs and filters may hold commas
// themselves. For example `dc=a,dc=b` with the list `dc=c`, `dc=a,dc=b` gives `dc=a,dc=b`, `dc=c`.
std::vector<std::string> oneUnionMulti(std::string_view one, const std::vector<std::string>& many) {
  std::vector<std::string> candidates;
  if (std::string_view trimmed = util::TrimSpace(one); !trimmed.empty()) candidates.emplace_back(trimmed);
  for (std::string& v : util::TrimmedNonBlank(many)) candidates.push_back(std::move(v));
  return Distinct(std::move(candidates));
}

std::vector<std::string> splitDomains(std::string_view text) {
  const std::string lowered = util::Normalize(text);
  std::vector<std::string> out;
  std::size_t pos = 0;
  // For `a.example, b.example` the first pass takes 0 to 9 and leaves pos on the comma; the second
  // skips to 11 and ends at 20, the size. Trailing separators end the loop without adding an empty
  // domain.
  while (pos < lowered.size()) {
    std::size_t start = lowered.find_first_not_of(kDomainSeparators, pos);
    if (start == std::string::npos) break;
    std::size_t end = lowered.find_first_of(kDomainSeparators, start);
    if (end == std::string::npos) end = lowered.size();
    out.push_back(lowered.substr(start, end - start));
    pos = end;
  }
  return out;
}

// Entries of `many` are whole domains: they are not split at separators.
std::vector<std::string> oneUnionMultiDomains(std::string_view one, const std::vector<std::string>& many) {
  std::vector<std::string> candidates = splitDomains(one);
  for (std::string& v : util::NormalizedNonBlank(many)) candidates.push_back(std::move(v));
  return Distinct(std::move(candidates));
}

base::Result<entity::UserStatus> parseUserStatus(std::string_view text) {
  const std::string normalized = util::Normalize(text);
  // A status left out means active users; the error below quotes the text as written, not its
  // normalised form.
  if (normalized.empty()) return entity::UserStatus::kActive;
  if (auto status = entity::UserStatusFromText(normalized)) return *status;
  return base::Fail(base::Errorf("unknown user status [{}]", text));
}

constexpr std::string_view kPolicyUnion = "union";
constexpr std::string_view kPolicyOneOf = "one_of";

// An empty policy is accepted and returned as empty, with no default put in its place here.
base::Result<std::string> parseMultiAttrHandlingPolicy(std::string_view text) {
  std::string normalized = util::Normalize(text);
  if (normalized.empty() || normalized == kPolicyUnion || normalized == kPolicyOneOf) return normalized;
  return base::Fail(base::Errorf("unknown multi attr handling policy [{}]", text));
}

// `attrs` with `one` (normalised) added when it is not blank; the list then
// holds each name once.
void addSingleAttr(std::vector<std::string>& attrs, std::string_view one) {
  std::string normalized = util::Normalize(one);
  if (normalized.empty()) return;
  // The single name goes last, unlike in oneUnionMulti: `sn` in the list and `cn` alone give `sn`,
  // `cn`.
  attrs.push_back(std::move(normalized));
  attrs = Distinct(std::move(attrs));
}

// Every condition of a bit or expiry rule whose mask or format does not
// parse, as one problem each.
void checkRuleConditions(const entity::AttributeMapping& mapping, ErrMessages& errs) {
  // A rule kind carries a pointer to the mapping member that holds its conditions, so a new kind
  // using one of these two tests is checked without a change here.
  for (const entity::AttributeRuleKind& rule : entity::kAttributeRules) {
    for (const auto& [attribute, value] : mapping.*rule.conditions) {
      if (rule.test == entity::RuleTest::kHasBits && !util::ParseBitMask(value)) {
        errs.Add(fmt::format("[{}] attribute [{}]: the mask [{}] is not a decimal integer above 0", rule.key,
                             attribute, value));
      }
      if (rule.test == entity::RuleTest::kExpired && !util::DirectoryTimeFormatNamed(value)) {
        errs.Add(fmt::format("[{}] attribute [{}]: unknown time format [{}], expected filetime or generalized",
                             rule.key, attribute, value));
      }
    }
  }
}

// No section gives no mapping and no error.
base::Result<std::optional<entity::AttributeMapping>> convAttrMapping(
    const std::optional<LDAPAttributeMapping>& section) {
  if (!section) return std::nullopt;
  const LDAPAttributeMapping& in = *section;

  entity::AttributeMapping out;
  out.user_id = util::Normalize(in.user_id);
  out.email = util::Normalize(in.email);
  out.name_attrs = util::NormalizedNonBlank(in.name_attrs);
  out.position_attrs = util::NormalizedNonBlank(in.position_attrs);
  for (const entity::AttributeRuleKind& rule : entity::kAttributeRules) {
    out.*rule.conditions = util::NormalizeMap(in.RuleConditions(rule.key));
  }

  ErrMessages errs;
  if (out.email.empty()) errs.Add("[email] not specified");
  checkRuleConditions(out, errs);
  base::Result<std::string> name_policy = parseMultiAttrHandlingPolicy(in.name_policy);
  if (!name_policy) errs.Add("[name_policy] " + name_policy.error().Message());
  base::Result<std::string> position_policy = parseMultiAttrHandlingPolicy(in.position_policy);
  if (!position_policy) errs.Add("[position_policy] " + position_policy.error().Message());
  // This must come before the policies are taken: a failed Result holds no value to move out.
  if (errs.Any()) return base::Fail(errs.AsError());

  out.name_policy = std::move(*name_policy);
  out.position_policy = std::move(*position_policy);
  addSingleAttr(out.name_attrs, in.name_attr);
  addSingleAttr(out.position_attrs, in.position_attr);
  return out;
}

// Placeholders left in a mapping's attribute names, under `key`.
void mappingValueProblems(ErrMessages& errs, std::string_view key, const std::optional<LDAPAttributeMapping>& m) {
  if (!m) return;
  CheckPlaceholder(errs, fmt::format("{}.user_id", key), m->user_id);
  CheckPlaceholder(errs, fmt::format("{}.email", key), m->email);
  CheckPlaceholders(errs, fmt::format("{}.name_attrs", key), m->name_attrs);
  CheckPlaceholder(errs, fmt::format("{}.name_attr", key), m->name_attr);
  CheckPlaceholders(errs, fmt::format("{}.position_attrs", key), m->position_attrs);
  CheckPlaceholder(errs, fmt::format("{}.position_attr", key), m->position_attr);
}

// Placeholders, and search bases that are no DN, of the whole section: the
// keys are named as the file writes them (ldap_searching[0].base_dn).
ErrMessages searchValueProblems(const General& g) {
  ErrMessages errs;
  CheckPlaceholder(errs, "domain_name", g.domain_name);
  CheckPlaceholders(errs, "domain_names", g.domain_names);
  mappingValueProblems(errs, "ldap_attribute_mapping", g.ldap_attribute_mapping);
  for (std::size_t i = 0; i < g.ldap_searching.size(); ++i) {
    const LDAPSearchingSection& s = g.ldap_searching[i];
    const std::string key = fmt::format("ldap_searching[{}]", i);
    CheckPlaceholder(errs, key + ".domain_name", s.domain_name);
    CheckPlaceholders(errs, key + ".domain_names", s.domain_names);
    CheckDN(errs, key + ".base_dn", s.base_dn);
    CheckDNs(errs, key + ".base_dns", s.base_dns);
    CheckPlaceholder(errs, key + ".filter", s.filter);
    CheckPlaceholders(errs, key + ".filters", s.filters);
    CheckPlaceholder(errs, key + ".status", s.status);
    mappingValueProblems(errs, key + ".attribute_mapping", s.attribute_mapping);
  }
  return errs;
}

}  // namespace

const AttrConditions& LDAPAttributeMapping::RuleConditions(std::string_view key) const {
  // Static, since the function returns a reference that must outlive the call.
  static const AttrConditions kNone;
  auto it = rules.find(key);
  return it == rules.end() ? kNone : it->second;
}

std::vector<std::string> General::commonDomains() const {
  return oneUnionMultiDomains(domain_name, domain_names);
}

base::Result<std::vector<entity::LDAPSearching>> General::ResolveLDAPSearches() const {
  ErrMessages errs = searchValueProblems(*this);
  const std::vector<std::string> common_domains = commonDomains();

  std::optional<entity::AttributeMapping> common_mapping;
  if (auto mapping = convAttrMapping(ldap_attribute_mapping)) {
    common_mapping = std::move(*mapping);
  } else {
    errs.Add("[ldap_attribute_mapping]: " + mapping.error().Message());
  }

  std::vector<entity::LDAPSearching> out;
  out.reserve(ldap_searching.size());
  for (std::size_t i = 0; i < ldap_searching.size(); ++i) {
    const LDAPSearchingSection& in = ldap_searching[i];
    const std::size_t n = i + 1;
    entity::LDAPSearching def;
    def.domains = oneUnionMultiDomains(in.domain_name, in.domain_names);
    def.base_dns = oneUnionMulti(in.base_dn, in.base_dns);
    def.filters = oneUnionMulti(in.filter, in.filters);

    if (def.base_dns.empty()) errs.Add(fmt::format("[ldap_searching][{}][base_dns]: not specified", n));
    if (def.filters.empty()) errs.Add(fmt::format("[ldap_searching][{}][filters]: not specified", n));
    // A definition's own domains replace the top-level ones; they are never
    // merged.
    if (def.domains.empty()) {
      if (!common_domains.empty()) {
        def.domains = common_domains;
      } else {
        errs.Add(fmt::format("[ldap_searching][{}][domain_name]: not specified", n));
      }
    }

    if (auto status = parseUserStatus(in.status)) {
      def.user_status = *status;
    } else {
      errs.Add(fmt::format("[ldap_searching][{}][status]: {}", n, status.error().Message()));
    }

    auto mapping = convAttrMapping(in.attribute_mapping);
    if (!mapping) {
      errs.Add(fmt::format("[ldap_searching][{}][attribute_mapping]: {}", n, mapping.error().Message()));
    } else if (*mapping) {
      def.attribute_mapping = std::move(**mapping);
    } else if (common_mapping) {
      def.attribute_mapping = *common_mapping;
    } else {
      errs.Add(fmt::format("[ldap_searching][{}][attribute_mapping]: not specified", n));
    }

    out.push_back(std::move(def));
  }

  if (errs.Any()) return base::Fail(errs.AsError());
  if (out.empty()) return base::Fail(base::Error::New("no search filters specified"));
  return out;
}

}  // namespace krel::config
