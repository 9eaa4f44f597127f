/*
 * Plays an LDAP server from a fixed list of pages. The listener's thread calls replyTo with the
 * unanswered bytes; each search request takes the next page and has its cookie recorded under mu_,
 * from where CookiesReceived copies it for the test's thread.
 */
#include "support/scripted_directory.h"

#include <utility>

#include "support/ldap_wire.h"

namespace krel::testing {

ScriptedDirectory::ScriptedDirectory(std::vector<ScriptedPage> pages)
    : pages_(std::move(pages)), listener_([this](std::string& unanswered) { return replyTo(unanswered); }) {}

std::vector<std::string> ScriptedDirectory::CookiesReceived() const {
  std::lock_guard lock(mu_);
  return cookies_;
}

std::string ScriptedDirectory::replyTo(std::string& unanswered) {
  std::string reply;
  for (const LDAPMessageHead& m : ReadLDAPMessages(unanswered)) {
    const std::string message = unanswered.substr(0, m.size);
    unanswered.erase(0, m.size);
    // The message is already erased, so one that gets no answer doesn't come back with the next
    // call. Searches beyond the last page stay unanswered too.
    if (m.op != kLDAPSearchRequest || next_ >= pages_.size()) continue;
    {
      std::lock_guard lock(mu_);
      cookies_.push_back(PagedSearchCookie(message).value_or("<none>"));
    }
    const ScriptedPage& page = pages_[next_++];
    // uid_ is raised before use: restart_at 0 makes the next entry user1.
    if (page.restart_at >= 0) uid_ = page.restart_at;
    if (!page.references.empty()) reply += SearchResultReference(m.id, page.references);
    for (int i = 0; i < page.entries; ++i) {
      const std::string uid = "user" + std::to_string(++uid_);
      reply += SearchResultEntry(m.id, "uid=" + uid + ",ou=users,dc=x",
                                 {{"uid", uid}, {"mail", uid + "@x.test"}, {"cn", "User " + uid}});
    }
    if (page.unreadable_entry) reply += UnreadableSearchResultEntry(m.id, "uid=broken,dc=x");
    reply += PagedSearchResultDone(m.id, page.cookie);
  }
  return reply;
}

}  // namespace krel::testing
