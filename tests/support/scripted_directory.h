#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/raw_listener.h"

namespace krel::testing {

// One page as a scripted directory answers it.
struct ScriptedPage {
  ScriptedPage(int entries, std::string cookie, bool unreadable_entry = false, int restart_at = -1,
               std::vector<std::string> references = {})
      : entries(entries),
        cookie(std::move(cookie)),
        unreadable_entry(unreadable_entry),
        restart_at(restart_at),
        references(std::move(references)) {}

  int entries;
  std::string cookie;
  bool unreadable_entry;
  // Set (0 or more): the page's entries count from this number again, so
  // the server sends entries it sent before (a repeated page, cycling
  // cookies).
  int restart_at;
  // Search references sent before the page's entries.
  std::vector<std::string> references;
};

// A directory server that answers the n-th search request with the n-th
// scripted page, whatever cookie the request carries; every entry is
// uid=user<n>,ou=users,dc=x with uid, mail (user<n>@x.test) and cn, n counting
// across pages. Nothing else the client sends is answered, so a client must
// not bind. It listens on a free loopback port until the object goes.
class ScriptedDirectory {
 public:
  explicit ScriptedDirectory(std::vector<ScriptedPage> pages);

  std::uint16_t Port() const { return static_cast<std::uint16_t>(listener_.Port()); }
  // The cookies the client sent, one per search request, in order.
  std::vector<std::string> CookiesReceived() const;

 private:
  std::string replyTo(std::string& unanswered);

  std::vector<ScriptedPage> pages_;
  std::size_t next_ = 0;
  int uid_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> cookies_;  // guarded by mu_
  RawListener listener_;  // last: it answers through the members above
};

}  // namespace krel::testing
