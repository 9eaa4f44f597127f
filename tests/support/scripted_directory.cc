#include "support/scripted_directory.h"

#include <algorithm>
#include <utility>

#include "support/ldap_wire.h"

namespace krel::testing {

ScriptedPage ScriptedPage::Failing(int result_code, std::string diagnostic) {
  ScriptedPage page(0, "");
  page.result_code = result_code;
  page.diagnostic = std::move(diagnostic);
  return page;
}

ScriptedPage ScriptedPage::Endless(std::size_t padding) {
  ScriptedPage page(0, "");
  page.endless = true;
  page.padding = padding;
  return page;
}

ScriptedDirectory::ScriptedDirectory(std::vector<ScriptedPage> pages)
    : pages_(std::move(pages)),
      listener_([this](std::string& unanswered) { return replyTo(unanswered); }, [this] { return streamMore(); }) {}

std::vector<std::string> ScriptedDirectory::CookiesReceived() const {
  std::lock_guard lock(mu_);
  return cookies_;
}

std::vector<int> ScriptedDirectory::PageSizesReceived() const {
  std::lock_guard lock(mu_);
  return page_sizes_;
}

std::string ScriptedDirectory::nextEntry(long id, std::size_t padding) {
  const std::string uid = "user" + std::to_string(++uid_);
  std::vector<std::pair<std::string, std::string>> attributes = {
      {"uid", uid}, {"mail", uid + "@x.test"}, {"cn", "User " + uid}};
  if (padding > 0) attributes.emplace_back("description", std::string(padding, 'p'));
  ++entries_sent_;
  return SearchResultEntry(id, "uid=" + uid + ",ou=users,dc=x", attributes);
}

std::string ScriptedDirectory::streamMore() {
  if (endless_id_ == 0) return "";
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += nextEntry(endless_id_, endless_padding_);
  return chunk;
}

std::string ScriptedDirectory::replyTo(std::string& unanswered) {
  std::string reply;
  for (const LDAPMessageHead& m : ReadLDAPMessages(unanswered)) {
    const std::string message = unanswered.substr(0, m.size);
    unanswered.erase(0, m.size);
    if (m.op == kLDAPAbandonRequest) ++abandons_;
    if (m.op != kLDAPSearchRequest || pages_.empty() || (next_ >= pages_.size() && !pages_.back().forever)) continue;
    {
      std::lock_guard lock(mu_);
      cookies_.push_back(PagedSearchCookie(message).value_or("<none>"));
      page_sizes_.push_back(PagedSearchSize(message).value_or(-1));
    }
    const ScriptedPage& page = pages_[std::min(next_++, pages_.size() - 1)];
    if (page.restart_at >= 0) uid_ = page.restart_at;
    if (!page.references.empty()) reply += SearchResultReference(m.id, page.references);
    for (int i = 0; i < page.entries; ++i) reply += nextEntry(m.id, page.padding);
    if (page.unreadable_entry) reply += UnreadableSearchResultEntry(m.id, "uid=broken,dc=x");
    if (page.endless) {
      endless_id_ = m.id;
      endless_padding_ = page.padding;
      continue;
    }
    reply += page.result_code != 0 ? FailedSearchResultDone(m.id, page.result_code, page.diagnostic)
                                   : PagedSearchResultDone(m.id, page.cookie);
  }
  return reply;
}

}  // namespace krel::testing
