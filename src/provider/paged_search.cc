#include "provider/paged_search.h"

#include <ldap.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace krel::provider {

const base::Error& ErrCookieForgotten() {
  static const base::Error err = base::Error::New("ldap: the server forgot the paging cookie");
  return err;
}

namespace {

// What servers say when they refuse a paging cookie they no longer know.
constexpr std::array<std::string_view, 3> kCookieRefusals = {
    "error processing control",         // Active Directory
    "00000057",                         // Active Directory: ERROR_INVALID_PARAMETER
    "paged results cookie is invalid",  // OpenLDAP
};

bool SaysCookieRefused(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kCookieRefusals.begin(), kCookieRefusals.end(),
                     [&](std::string_view refusal) { return lower.find(refusal) != std::string::npos; });
}

// Every search reads the whole subtree, with the attributes asked for, and no
// limits of its own; the server's limits still apply.
SearchRequest fixedRequest(const std::string& base_dn, const std::string& filter,
                           std::vector<std::string> attributes, int page_size) {
  SearchRequest req;
  req.base_dn = base_dn;
  req.filter = filter;
  req.attributes = std::move(attributes);
  req.scope = LDAP_SCOPE_SUBTREE;
  req.deref_aliases = LDAP_DEREF_SEARCHING;
  req.size_limit = 0;
  req.time_limit = 0;
  req.types_only = false;
  req.page_size = page_size;
  return req;
}

}  // namespace

PagedSearch::PagedSearch(const logger::Parameterized& provider_log, Connection& conn,
                         const std::string& base_dn, const std::string& filter,
                         std::vector<std::string> attributes, int page_size)
    : log_(provider_log.Named("searchEntries")
               .With("baseDN", base_dn)
               .With("filter", filter)
               .With("pagingSize", page_size)),
      conn_(&conn),
      request_(fixedRequest(base_dn, filter, std::move(attributes), page_size)) {}

base::Error PagedSearch::forgottenCookie(base::Error err, bool with_cookie) const {
  if (!report_forgotten_cookie_ || !with_cookie || !SaysCookieRefused(err.Message())) return err;
  return base::Error::Wrap(err.Message(), ErrCookieForgotten());
}

bool PagedSearch::startsAgain(const SearchPage& page, bool with_cookie) const {
  return report_forgotten_cookie_ && with_cookie && !page.entries.empty() && first_dn_ &&
         page.entries.front().DN() == *first_dn_;
}

PagedSearch::~PagedSearch() { abandonPending(); }

base::Error PagedSearch::finishWith(base::Error err) {
  abandonPending();
  finished_ = true;
  return err;
}

void PagedSearch::abandonPending() {
  if (pending_) conn_->Abandon(*pending_);
  pending_.reset();
}

base::Result<int> PagedSearch::requestPage(const base::ContextPtr& ctx) {
  if (!pending_) {
    auto sent = conn_->SendSearch(ctx, request_);
    if (!sent) return sent;
    pending_ = *sent;
  }
  return *pending_;
}

base::Error PagedSearch::repeatedEntry(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (seen_.Insert(entry.DN())) continue;
    base::Error err = base::Errorf(
        "ldap: the server sent the entry {} twice in one search (or, far less likely, two entries whose DNs "
        "share a 64-bit hash)",
        entry.DN());
    log_.Named("paging").Error(err.Message());
    return err;
  }
  return {};
}

void PagedSearch::noteReferences(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (references_.insert(url).second) log_.Debug("search reference not followed: {}", url);
  }
}

base::Result<std::optional<std::vector<Entry>>> PagedSearch::Next(const base::ContextPtr& ctx) {
  while (!finished_) {
    if (ctx->Done()) {
      log_.Debug(ctx->Err().Message());
      return base::Fail(finishWith(ctx->Err()));
    }
    auto msgid = requestPage(ctx);
    const bool with_cookie = !request_.cookie.empty();  // before the next page's replaces it
    pending_.reset();  // read next, or abandoned by the failed read
    // The next page is asked for as soon as this one's cookie is in, before
    // the entries that came with it are decoded and the page's DNs checked
    // (some 20 us a page of 100), so that the server prepares it meanwhile;
    // a page that then fails abandons it. Its answer waits in the socket's
    // buffer until the next call.
    const auto ask_next = [&](const SearchPage& read, std::size_t entries) {
      if (!read.has_paging_control || read.cookie.empty() || entries == 0 || startsAgain(read, with_cookie)) return;
      request_.cookie = read.cookie;
      (void)requestPage(ctx);
    };
    base::Result<SearchPage> page = msgid ? conn_->ReadSearch(ctx, *msgid, request_.page_size, ask_next)
                                          : base::Result<SearchPage>(base::Fail(msgid.error()));
    if (!page) {
      base::Error err = forgottenCookie(page.error(), with_cookie);
      if ((ctx->Done() && err == ctx->Err()) || err.Is(ErrCookieForgotten())) {
        log_.Debug(err.Message());
      } else {
        log_.Named("Conn.Search").Error(err.Message());
      }
      return base::Fail(finishWith(err));
    }
    noteReferences(page->references);
    // 389 Directory Server answers a cookie it does not know by starting
    // the search again; any other entry sent twice is no progress.
    if (startsAgain(*page, with_cookie)) {
      base::Error err = base::Error::Wrap(
          fmt::format("ldap: the server answered the paging cookie with the search's first entry {} again",
                      *first_dn_),
          ErrCookieForgotten());
      log_.Named("paging").Debug(err.Message());
      return base::Fail(finishWith(err));
    }
    const bool last_page = !page->has_paging_control || page->cookie.empty();
    if (base::Error err = repeatedEntry(page->entries)) return base::Fail(finishWith(err));
    if (!first_dn_ && !page->entries.empty()) first_dn_ = std::string(page->entries.front().DN());

    if (last_page) {
      finished_ = true;
      if (page->entries.empty()) break;
      return std::optional(std::move(page->entries));
    }
    if (!page->entries.empty()) {
      empty_pages_in_a_row_ = 0;
      return std::optional(std::move(page->entries));
    }
    request_.cookie = std::move(page->cookie);
    if (++empty_pages_in_a_row_ > kMaxEmptyPagesInARow) {
      base::Error err = base::Errorf("ldap: the server sent more than {} empty pages in a row", kMaxEmptyPagesInARow);
      log_.Named("paging").Error(err.Message());
      return base::Fail(finishWith(err));
    }
  }
  return std::optional<std::vector<Entry>>();
}

}  // namespace krel::provider
