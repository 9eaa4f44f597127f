#pragma once

#include <atomic>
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
  // Not 0: the search ends with this result and `diagnostic`, without the
  // paging control, as a server that refuses the cookie or hits a limit.
  int result_code = 0;
  std::string diagnostic;
  // The page never ends: after its entries, entries keep coming until the
  // client goes away.
  bool endless = false;
  // This page answers every request from here on (fresh entries each time):
  // with a cookie, a search that never ends.
  bool forever = false;
  // Each entry also carries a description of this many bytes.
  std::size_t padding = 0;

  // A search that ends with `result_code` and `diagnostic`.
  static ScriptedPage Failing(int result_code, std::string diagnostic);
  // A page that never ends, of entries with `padding` bytes of description.
  static ScriptedPage Endless(std::size_t padding = 0);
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
  // The page sizes the client asked for, one per search request, in order.
  std::vector<int> PageSizesReceived() const;
  // Entries sent so far, over all pages.
  long EntriesSent() const { return entries_sent_.load(); }
  // Abandon requests received so far.
  long AbandonsReceived() const { return abandons_.load(); }

 private:
  std::string replyTo(std::string& unanswered);
  // The next entry, with `padding` bytes of description, for message `id`.
  std::string nextEntry(long id, std::size_t padding);
  // More entries of an endless page; nothing when no page is endless.
  std::string streamMore();

  std::vector<ScriptedPage> pages_;
  std::size_t next_ = 0;
  int uid_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> cookies_;  // guarded by mu_
  std::vector<int> page_sizes_;       // guarded by mu_
  std::atomic<long> entries_sent_{0};
  std::atomic<long> abandons_{0};
  // The message and padding of the endless page being sent; id 0: none.
  long endless_id_ = 0;
  std::size_t endless_padding_ = 0;
  RawListener listener_;  // last: it answers through the members above
};

}  // namespace krel::testing
