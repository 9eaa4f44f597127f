#include "provider/connection.h"

#include "provider/bind_advice.h"
#include "provider/entry_decode.h"
#include "provider/sasl_gssapi.h"
#include "provider/search_limit_advice.h"
#include "provider/ldap_ptr.h"
#include "net/lookup_budget.h"
#include "provider/page_measure.h"
#include "provider/read_ahead.h"
#include "provider/server_failure.h"
#include "net/socket_wait.h"
#include "provider/tls_diagnostic.h"
#include "provider/trusted_roots.h"
#include "util/duration_text.h"

#include <ldap.h>
#include <openldap.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <string_view>
#include <utility>

namespace krel::provider {

const base::Error& ErrEmptyPassword() {
  static const base::Error err = base::Error::New("empty password not allowed by the client");
  return err;
}

const base::Error& ErrConnectionClosed() {
  static const base::Error err = base::Error::New("ldap: connection closed");
  return err;
}

const base::Error& ErrInvalidCredentials() {
  static const base::Error err = base::Error::New("ldap: invalid credentials");
  return err;
}

const base::Error& ErrLDAPSHandshake() {
  static const base::Error err = base::Error::Wrap("ldap: the TLS handshake failed", ErrServerUnusable());
  return err;
}

namespace {

// The highest low-water mark of a page's read, and how long a read under
// one waits before it takes what has arrived anyway (the last page, shorter
// than the mark assumed).
constexpr std::size_t kMaxLowWater = 16 * 1024;
constexpr std::chrono::milliseconds kLowWaterSlice{1};

// Runs `undo` when the scope ends.
template <typename F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F undo) : undo_(std::move(undo)) {}
  ~AtScopeEnd() { undo_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  F undo_;
};

// The codes of a server that is down, cannot be reached or will not serve
// now; see ErrServerUnusable.
bool IsServerCondition(int code) {
  return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT || code == LDAP_BUSY ||
         code == LDAP_UNAVAILABLE;
}

base::Error ldapError(int code, std::string_view diagnostic) {
  std::string text = diagnostic.empty()
                         ? fmt::format("LDAP Result Code {} \"{}\"", code, ldap_err2string(code))
                         : fmt::format("LDAP Result Code {} \"{}\": {}", code, ldap_err2string(code), diagnostic);
  if (IsServerCondition(code)) return base::Error::Wrap(std::move(text), ErrServerUnusable());
  if (code == LDAP_INVALID_CREDENTIALS) return base::Error::Wrap(std::move(text), ErrInvalidCredentials());
  return base::Error::New(std::move(text));
}

// The error libldap recorded on the handle after a failed call.
base::Error handleError(LDAP* ld, int fallback_code) {
  int code = fallback_code;
  ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
  if (code == LDAP_SUCCESS) code = fallback_code;
  char* raw_diag = nullptr;
  ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &raw_diag);
  LdapMemPtr<char> diag(raw_diag);
  return ldapError(code, diag ? diag.get() : "");
}

// Sets every TLS option that decides how the server is checked on this handle
// and builds its own TLS context from them, so that settings inherited from
// ldap.conf, ~/.ldaprc or LDAPTLS_* variables play no part.
base::Error configureTLS(LDAP* ld, bool verify, const std::string& ca_file) {
  int require = verify ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_NEVER;
  TrustedRoots roots = TrustedRootsFor(ca_file);
  const char* dir = roots.dir.empty() ? nullptr : roots.dir.c_str();
  int is_server = 0;
  if (ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, roots.file.c_str()) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, dir) != LDAP_OPT_SUCCESS) {
    return base::Error::New("ldap: cannot set the TLS options");
  }
  int rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server);
  if (rc != LDAP_OPT_SUCCESS)
    return ldapError(rc, "cannot make the TLS context (trusted roots: " + roots.file + ")");
  return {};
}

void setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

struct URLParts {
  std::string host;
  int port = 0;
  bool tls = false;
};

base::Result<URLParts> parseURL(const std::string& url) {
  LDAPURLDesc* raw_desc = nullptr;
  int rc = ldap_url_parse(url.c_str(), &raw_desc);
  LdapUrlPtr desc(raw_desc);
  if (rc != LDAP_URL_SUCCESS || !desc) {
    return base::Fail(ldapError(LDAP_PARAM_ERROR, "cannot parse the URL " + url));
  }
  URLParts parts;
  parts.tls = desc->lud_scheme && std::string_view(desc->lud_scheme) == "ldaps";
  parts.host = desc->lud_host && *desc->lud_host ? desc->lud_host : "localhost";
  parts.port = desc->lud_port > 0 ? desc->lud_port : (parts.tls ? LDAPS_PORT : LDAP_PORT);
  return parts;
}

}  // namespace

struct Connection::Message {
  LdapMessagePtr msg;
};

// A call under a context other than the connection's own: the end of that
// context wakes the call's waits as the end of the connection's would, and
// leaves the connection shut, since its socket reads no more.
class Connection::CallWake {
 public:
  CallWake(Connection& conn, const base::ContextPtr& ctx) : conn_(conn) {
    if (ctx && ctx != conn.ctx_) {
      ctx_ = ctx;
      shut_.emplace(ctx, conn.socket_.Raw());
    }
  }
  ~CallWake() {
    shut_.reset();  // first, so that no shutdown comes after the look below
    if (ctx_ && ctx_->Done()) conn_.shut_ = true;
  }
  CallWake(const CallWake&) = delete;
  CallWake& operator=(const CallWake&) = delete;

 private:
  Connection& conn_;
  base::ContextPtr ctx_;
  std::optional<ShutdownOnDone> shut_;
};

Connection::Connection(const base::ContextPtr& ctx, LdapPtr ld, util::UniqueFd socket,
                       const ConnectionLimits& limits, std::string ca_file)
    : ctx_(ctx),
      ld_(std::move(ld)),
      socket_(std::move(socket)),
      limits_(limits),
      ca_file_(std::move(ca_file)),
      wake_(ctx, socket_.Raw()) {}

base::Result<std::unique_ptr<Connection>> Connection::Dial(const base::ContextPtr& ctx, const std::string& url,
                                                           const ConnectionLimits& limits,
                                                           const std::string& ca_file, bool verify_tls,
                                                           const net::HostResolver& resolve) {
  auto parts = parseURL(url);
  if (!parts) return base::Fail(parts.error());
  if (ctx && ctx->Done()) return base::Fail(ctx->Err());

  // libldap would connect with a blocking call of its own; the socket is
  // connected here instead, where the context and the limit reach it.
  auto fd = net::DialTCP(ctx, parts->host, parts->port, limits.connect, resolve);
  if (!fd) {
    if (ctx && ctx->Done()) return base::Fail(ctx->Err());
    // Not this server's fault: the time for finding any server is used up.
    if (fd.error().Is(net::ErrAddressLookupsSpent())) return base::Fail(fd.error());
    // The dial's time-out does not say who was dialling.
    const bool timed_out = fd.error().Is(net::ErrDialTimedOut());
    return base::Fail(ldapError(LDAP_SERVER_DOWN, (timed_out ? "ldap: " : "") + fd.error().Message()));
  }
  util::UniqueFd socket(::fcntl(*fd, F_DUPFD_CLOEXEC, 0));
  if (!socket.Valid()) {
    const int err = errno;
    ::close(*fd);
    return base::Fail(ldapError(LDAP_LOCAL_ERROR, fmt::format("cannot hold the socket: {}", std::strerror(err))));
  }
  LDAP* raw_ld = nullptr;
  int rc = ldap_init_fd(*fd, LDAP_PROTO_TCP, url.c_str(), &raw_ld);
  LdapPtr owned_ld(raw_ld);
  if (rc != LDAP_SUCCESS) {
    // Without a handle the socket is still ours; with one, the handle owns it.
    if (!owned_ld) ::close(*fd);
    return base::Fail(ldapError(rc, "cannot set up the connection to " + url));
  }
  LDAP* ld = owned_ld.get();
  std::unique_ptr<Connection> conn(new Connection(ctx, std::move(owned_ld), std::move(socket), limits, ca_file));

  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // liblber allocates a message as large as its length says before reading
  // it: one message may not claim more than a whole page may hold.
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
    ber_len_t max_incoming = static_cast<ber_len_t>(limits.page_bytes);
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max_incoming);
  }
  // Loading the trusted roots costs more than reading a thousand entries, so
  // a plain connection leaves it to StartTLS, which configures TLS itself.
  if (parts->tls) {
    if (base::Error err = configureTLS(ld, verify_tls, ca_file)) return base::Fail(err);
    // A failed ldaps handshake is reported the way libldap reports a server it
    // cannot reach, marked as one for those who tell the steps apart.
    if (base::Error err = conn->handshake(ctx, LDAP_SERVER_DOWN)) {
      if (ctx && ctx->Done()) return base::Fail(err);
      return base::Fail(base::Error::Wrap(err.Message(), ErrLDAPSHandshake()));
    }
  }
  setBlocking(*fd, false);
  return conn;
}

// The members go in the order that makes this safe: the callback that
// shuts the socket first, then our descriptor, then the handle, which sends
// the unbind request on its way.
Connection::~Connection() = default;

base::Error Connection::stopped(const base::ContextPtr& ctx) const {
  const bool closing = Closing();
  // Looked at after the connection: a context that has ended stays ended,
  // so when the connection closed because this very context ended, the look
  // finds it ended and the call reports the cancellation, however close the
  // cancelling thread came to this call. The other order could find the
  // context live, then the connection closed by its end a moment later.
  // The context ends before its callback shuts the socket, so a wait that
  // the shutdown woke finds it ended as well.
  if (ctx && ctx->Done()) return ctx->Err();
  if (closing) return ErrConnectionClosed();
  return {};
}

base::Error Connection::handshake(const base::ContextPtr& ctx, int failure_code) {
  // The flag belongs to the socket, which both descriptors share.
  setBlocking(socket_.Raw(), true);
  auto [limited, cancel] = base::WithTimeout(ctx ? ctx : base::Background(), limits_.handshake);
  TLSDiagnosticCapture diagnostic;
  int rc = LDAP_SUCCESS;
  {
    const ShutdownOnDone shut(limited, socket_.Raw());
    rc = ldap_install_tls(ld_.get());
  }
  setBlocking(socket_.Raw(), false);
  if (rc == LDAP_SUCCESS) return {};
  if (base::Error err = stopped(ctx)) return err;
  if (limited->Done()) {
    return base::Error::Wrap(
        fmt::format("ldap: the TLS handshake did not finish within {}", util::DurationText(limits_.handshake)),
        ErrServerUnusable());
  }
  // The handle's own diagnostic is "(unknown error code)" for a refused
  // certificate; what the TLS layer said is the reason an operator needs.
  if (std::string reason = diagnostic.Reason(); !reason.empty()) {
    int code = failure_code;
    ldap_get_option(ld_.get(), LDAP_OPT_RESULT_CODE, &code);
    return ldapError(code == LDAP_SUCCESS ? failure_code : code, reason);
  }
  return handleError(ld_.get(), failure_code);
}

base::Result<Connection::Message> Connection::await(const base::ContextPtr& ctx, int msgid, bool all,
                                                    base::Clock::time_point deadline,
                                                    std::chrono::milliseconds limit,
                                                    const BeforeWait& before_wait) {
  const auto on_deadline = [limit] {
    return base::Error::Wrap(fmt::format("ldap: no response within {}", util::DurationText(limit)),
                             ErrServerUnusable());
  };
  bool short_poll_passed = false;
  for (;;) {
    // Messages that keep arriving never reach the wait below, so a page that
    // never ends is stopped here: within a message of a cancellation, and at
    // the deadline.
    base::Error stop = stopped(ctx);
    if (stop || base::Clock::now() >= deadline) {
      ldap_abandon_ext(ld_.get(), msgid, nullptr, nullptr);
      return base::Fail(stop ? stop : on_deadline());
    }
    // The socket is non-blocking and the time-out zero, so libldap takes
    // only what has arrived and keeps a partial message for the next call.
    LDAPMessage* res = nullptr;
    timeval zero{0, 0};
    const int rc = ldap_result(ld_.get(), msgid, all ? LDAP_MSG_ALL : LDAP_MSG_ONE, &zero, &res);
    const int read_errno = errno;
    if (rc > 0) return Message{LdapMessagePtr(res)};
    if (rc == -1) {
      // A cancellation shut the socket, and the read found its end.
      if (base::Error err = stopped(ctx)) return base::Fail(err);
      // liblber refuses a message beyond the limit set at Dial this way.
      if (read_errno == ERANGE) {
        return base::Fail(base::Errorf("ldap: the server sent a message larger than the limit of a page ({} bytes)",
                                       limits_.page_bytes));
      }
      return base::Fail(handleError(ld_.get(), LDAP_SERVER_DOWN));
    }
    auto wait_until = deadline;
    if (before_wait) {
      auto brief = before_wait(short_poll_passed);
      if (!brief) {
        ldap_abandon_ext(ld_.get(), msgid, nullptr, nullptr);
        return base::Fail(brief.error());
      }
      if (*brief) wait_until = std::min(deadline, base::Clock::now() + kLowWaterSlice);
    }
    // Only the socket is polled: the end of a context shuts it down, which
    // makes it readable whatever its low-water mark.
    auto waited = net::WaitFd(nullptr, socket_.Raw(), POLLIN, wait_until);
    if (!waited || (*waited == net::FdWait::kDeadline && wait_until == deadline)) {
      ldap_abandon_ext(ld_.get(), msgid, nullptr, nullptr);
      return base::Fail(waited ? on_deadline() : waited.error());
    }
    short_poll_passed = *waited == net::FdWait::kDeadline;
  }
}

base::Error Connection::resultError(Message& msg, bool is_bind) {
  int code = LDAP_SUCCESS;
  char* raw_diag = nullptr;
  int rc = ldap_parse_result(ld_.get(), msg.msg.get(), &code, nullptr, &raw_diag, nullptr, nullptr, 0);
  LdapMemPtr<char> diag(raw_diag);
  base::Error err;
  if (rc != LDAP_SUCCESS) {
    err = handleError(ld_.get(), rc);
  } else if (code != LDAP_SUCCESS) {
    const std::string_view diagnostic = diag ? diag.get() : "";
    err = ldapError(code, diagnostic);
    const std::string advice = is_bind ? BindAdvice(code, diagnostic, ldap_tls_inplace(ld_.get()) != 0) : "";
    if (!advice.empty()) err = base::Error::Wrap(fmt::format("{}: {}", advice, err.Message()), err);
  }
  return err;
}

base::Error Connection::StartTLS(const base::ContextPtr& ctx, bool skip_verify) {
  if (base::Error err = stopped(ctx)) return err;
  const CallWake wake(*this, ctx);
  if (ldap_tls_inplace(ld_.get())) return base::Error::New("ldap: already encrypted");
  if (base::Error err = configureTLS(ld_.get(), !skip_verify, ca_file_)) return err;
  int msgid = 0;
  int rc = ldap_start_tls(ld_.get(), nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return handleError(ld_.get(), rc);
  auto msg = await(ctx, msgid, true, base::Clock::now() + setupLimit(), setupLimit());
  if (!msg) return msg.error();
  if (base::Error err = resultError(*msg)) return err;
  return handshake(ctx, LDAP_CONNECT_ERROR);
}

base::Error Connection::SimpleBind(const base::ContextPtr& ctx, const std::string& dn,
                                   const std::string& password) {
  if (password.empty()) return ErrEmptyPassword();
  return sendBind(ctx, dn, password);
}

base::Error Connection::UnauthenticatedBind(const base::ContextPtr& ctx, const std::string& dn) {
  return sendBind(ctx, dn, "");
}

base::Error Connection::sendBind(const base::ContextPtr& ctx, const std::string& dn,
                                   const std::string& password) {
  if (base::Error err = stopped(ctx)) return err;
  const CallWake wake(*this, ctx);
  berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  int msgid = 0;
  int rc = ldap_sasl_bind(ld_.get(), dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return handleError(ld_.get(), rc);
  auto msg = await(ctx, msgid, true, base::Clock::now() + setupLimit(), setupLimit());
  if (!msg) return msg.error();
  return resultError(*msg, true);
}

base::Error Connection::GSSAPIBind(const base::ContextPtr& ctx, const std::string& cache_name) {
  if (base::Error err = stopped(ctx)) return err;
  const CallWake wake(*this, ctx);
  if (base::Error err = ConfigureGSSAPI(ld_.get(), ldap_tls_inplace(ld_.get()) != 0)) return err;
  // The whole exchange (three round trips for GSSAPI) shares one limit.
  const auto deadline = base::Clock::now() + setupLimit();
  Message reply;
  // libldap keeps the mechanism of the exchange here between the steps, and
  // clears it when the SASL side is done.
  const char* mechanism = nullptr;
  for (;;) {
    int msgid = 0;
    int rc = LDAP_SUCCESS;
    {
      // The SASL steps run on this thread, so its GSSAPI finds the cache.
      GSSCredentialCacheScope cache(cache_name);
      rc = ldap_sasl_interactive_bind(ld_.get(), nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, AnswerSASLDefaults,
                                      nullptr, reply.msg.get(), &mechanism, &msgid);
    }
    reply.msg.reset();
    if (rc == LDAP_SUCCESS) return {};
    if (rc != LDAP_SASL_BIND_IN_PROGRESS) return handleError(ld_.get(), rc);
    auto msg = await(ctx, msgid, true, deadline, setupLimit());
    if (!msg) return msg.error();
    reply = std::move(*msg);
  }
}

namespace {

// The URLs of a search reference, added to `urls`.
base::Error readReference(LDAP* ld, LDAPMessage* m, std::vector<std::string>& urls) {
  char** raw_referrals = nullptr;
  int rc = ldap_parse_reference(ld, m, &raw_referrals, nullptr, 0);
  BerStringArrayPtr referrals(raw_referrals);
  if (rc != LDAP_SUCCESS) return ldapError(rc, "cannot read a search reference");
  for (char** r = referrals.get(); r && *r; ++r) urls.emplace_back(*r);
  return {};
}

// The search's final result: its code, and the paging control's cookie
// into `page`.
base::Error readSearchResult(LDAP* ld, LDAPMessage* m, int page_size, SearchPage& page) {
  int code = LDAP_SUCCESS;
  char* raw_diag = nullptr;
  LDAPControl** raw_controls = nullptr;
  int rc = ldap_parse_result(ld, m, &code, nullptr, &raw_diag, nullptr, &raw_controls, 0);
  LdapMemPtr<char> diag(raw_diag);
  LdapControlsPtr response_controls(raw_controls);
  if (rc != LDAP_SUCCESS) return handleError(ld, rc);
  if (code != LDAP_SUCCESS) {
    base::Error err = ldapError(code, diag ? diag.get() : "");
    const std::string advice = SearchLimitAdvice(code, diag ? diag.get() : "", page_size);
    if (advice.empty()) return err;
    return base::Error::Wrap(fmt::format("{}; {}", err.Message(), advice), err);
  }
  LDAPControl* c = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, response_controls.get(), nullptr);
  if (!c) return {};
  ber_int_t estimate = 0;
  berval cookie{0, nullptr};
  rc = ldap_parse_pageresponse_control(ld, c, &estimate, &cookie);
  std::string cookie_bytes = TakeBervalBytes(cookie);
  if (rc != LDAP_SUCCESS) return ldapError(rc, "cannot read the paged results control");
  page.has_paging_control = true;
  page.cookie = std::move(cookie_bytes);
  return {};
}

// The entries and references of one page as they arrive, into the page.
// Entries are copied out of their messages and the messages released, so
// that a page never sits in memory twice. Only entries after the first that
// arrived with more bytes behind them are held, their DN read but not their
// attributes, until the socket has to be waited for or the page's result
// has been handled: about one read's worth, never more bytes than the
// read-ahead buffer holds nor more entries than a page may. The page's
// limits apply to each entry and reference in the order of arrival, once it
// is decoded.
class PageIntake {
 public:
  PageIntake(LDAP* ld, SearchPage& page, int page_size, std::size_t page_bytes)
      : ld_(ld),
        page_(page),
        measure_(page_size, page_bytes),
        held_limit_(PageEntryLimit(page_size)),
        held_bytes_limit_(static_cast<std::size_t>(ReadAheadBytes(page_size))) {}

  // One entry or reference; `hold` keeps an entry undecoded for now.
  base::Error Take(LdapMessagePtr msg, bool hold) {
    // The page's first entry is always decoded: a caller's look at it (a
    // search that started again) comes before the next page is asked for.
    if (hold && !page_.entries.empty() && ldap_msgtype(msg.get()) == LDAP_RES_SEARCH_ENTRY &&
        held_.size() < held_limit_ && this->hold(msg)) {
      return {};
    }
    if (base::Error err = DecodeHeld()) return err;
    return decode(msg.get());
  }

  // Decodes the held entries, in order, and releases their messages.
  base::Error DecodeHeld() {
    base::Error err;
    for (std::size_t i = 0; !err && i < held_.size(); ++i) {
      Held& h = held_[i];
      auto entry = DecodeAttributeList(h.ber.get(), std::string_view(h.dn.bv_val, h.dn.bv_len), builder_);
      h = Held{};
      err = entry ? add(std::move(*entry)) : entry.error();
    }
    DropHeld();
    return err;
  }

  void DropHeld() {
    held_.clear();
    held_bytes_ = 0;
  }

  // The page's entries, held ones included.
  std::size_t Entries() const { return page_.entries.size() + held_.size(); }

  // The fewest bytes still to come from the socket when the page is a full
  // one of `page_size` entries: those of the entries not here yet, each at
  // least as large as the smallest so far, less one that may have partly
  // arrived; at most kMaxLowWater. One while nothing tells.
  int BytesToCome(int page_size) const {
    const std::size_t entries = Entries();
    const std::size_t asked = static_cast<std::size_t>(std::max(page_size, 0));
    if (entries == 0 || entries + 1 >= asked) return 1;
    const std::size_t bytes = (asked - entries - 1) * smallest_entry_;
    return static_cast<int>(std::clamp<std::size_t>(bytes, 1, kMaxLowWater));
  }

 private:
  struct Held {
    LdapMessagePtr msg;
    BerElementPtr ber;  // at the entry's first attribute
    berval dn{0, nullptr};  // in the message
  };

  // Reads the entry's DN, so that its size is known; false when the held
  // bytes would pass their limit or the DN cannot be read (the decoding that
  // follows then reports it).
  bool hold(LdapMessagePtr& msg) {
    Held h;
    BerElement* raw_ber = nullptr;
    const int rc = ldap_get_dn_ber(ld_, msg.get(), &raw_ber, &h.dn);
    h.ber.reset(raw_ber);
    ber_len_t left = 0;
    if (rc != LDAP_SUCCESS || h.dn.bv_val == nullptr ||
        ber_get_option(h.ber.get(), LBER_OPT_REMAINING_BYTES, &left) != LBER_OPT_SUCCESS ||
        held_bytes_ + left + h.dn.bv_len > held_bytes_limit_) {
      return false;
    }
    held_bytes_ += left + h.dn.bv_len;
    h.msg = std::move(msg);
    held_.push_back(std::move(h));
    return true;
  }

  base::Error add(Entry entry) {
    const std::size_t bytes = EntryBytes(entry);
    smallest_entry_ = std::min(smallest_entry_, bytes);
    base::Error err = measure_.Add(bytes);
    page_.entries.push_back(std::move(entry));
    return err;
  }

  base::Error decode(LDAPMessage* m) {
    if (ldap_msgtype(m) == LDAP_RES_SEARCH_ENTRY) {
      auto entry = DecodeEntry(ld_, m, builder_);
      return entry ? add(std::move(*entry)) : entry.error();
    }
    const std::size_t before = page_.references.size();
    base::Error err = readReference(ld_, m, page_.references);
    for (std::size_t i = before; !err && i < page_.references.size(); ++i) err = measure_.Add(page_.references[i].size());
    return err;
  }

  LDAP* ld_;
  SearchPage& page_;
  EntryBuilder builder_;
  PageMeasure measure_;
  const std::size_t held_limit_;
  const std::size_t held_bytes_limit_;
  std::vector<Held> held_;
  std::size_t held_bytes_ = 0;
  std::size_t smallest_entry_ = kMaxLowWater;
};

}  // namespace

base::Result<SearchPage> Connection::Search(const base::ContextPtr& ctx, const SearchRequest& request) {
  auto msgid = SendSearch(ctx, request);
  if (!msgid) return base::Fail(msgid.error());
  return ReadSearch(ctx, *msgid, request.page_size);
}

base::Result<int> Connection::SendSearch(const base::ContextPtr& ctx, const SearchRequest& request) {
  if (base::Error err = stopped(ctx)) return base::Fail(err);

  std::vector<char*> attrs;
  for (const std::string& a : request.attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  timeval time_limit{request.time_limit, 0};
  int msgid = 0;
  // At the first search, when the bind and any TLS are settled.
  if (!read_ahead_set_up_) {
    read_ahead_ = UseReadAhead(ld_.get(), request.page_size);
    read_ahead_set_up_ = true;
  }
  int deref = request.deref_aliases;
  ldap_set_option(ld_.get(), LDAP_OPT_DEREF, &deref);

  LdapControlPtr paging;
  if (request.page_size > 0) {
    berval cookie{static_cast<ber_len_t>(request.cookie.size()), const_cast<char*>(request.cookie.data())};
    LDAPControl* raw_paging = nullptr;
    int rc = ldap_create_page_control(ld_.get(), request.page_size, &cookie, 0, &raw_paging);
    paging.reset(raw_paging);
    if (rc != LDAP_SUCCESS) return base::Fail(handleError(ld_.get(), rc));
  }
  LDAPControl* controls[] = {paging.get(), nullptr};
  int rc = ldap_search_ext(ld_.get(), request.base_dn.c_str(), request.scope, request.filter.c_str(),
                           request.attributes.empty() ? nullptr : attrs.data(), request.types_only ? 1 : 0,
                           paging ? controls : nullptr, nullptr, request.time_limit > 0 ? &time_limit : nullptr,
                           request.size_limit, &msgid);
  if (rc != LDAP_SUCCESS) return base::Fail(handleError(ld_.get(), rc));
  return msgid;
}

bool Connection::bufferedData() {
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld_.get(), LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || sb == nullptr) return false;
  return ber_sockbuf_ctrl(sb, LBER_SB_OPT_DATA_READY, nullptr) > 0;
}

bool Connection::setLowWater(int bytes) {
  if (!read_ahead_ || low_water_off_) bytes = 1;
  if (bytes != low_water_ && ::setsockopt(socket_.Raw(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) {
    low_water_off_ = true;
    return false;
  }
  low_water_ = bytes;
  return bytes > 1;
}

base::Result<SearchPage> Connection::ReadSearch(const base::ContextPtr& ctx, int msgid, int page_size,
                                                const OnSearchResult& on_result) {
  if (base::Error err = stopped(ctx)) return base::Fail(err);
  const CallWake wake(*this, ctx);

  SearchPage page;
  page.entries.reserve(static_cast<std::size_t>(std::max(page_size, 0)));
  PageIntake intake(ld_.get(), page, page_size, limits_.page_bytes);
  const auto fail = [&](base::Error err) {
    ldap_abandon_ext(ld_.get(), msgid, nullptr, nullptr);
    return base::Fail(std::move(err));
  };
  const auto deadline = responseDeadline();
  // Every other wait of the connection wakes at its first byte.
  const AtScopeEnd one_byte([this] { setLowWater(1); });
  // A mark that the page did not reach (its last, shorter page) is dropped
  // for the rest of it: libldap's own look at the socket obeys it too.
  bool short_page = false;
  const BeforeWait before_wait = [&](bool short_poll_passed) -> base::Result<bool> {
    // Held messages are decoded whenever the socket has to be waited for:
    // the server is still sending, and the time is ours.
    if (base::Error err = intake.DecodeHeld()) return base::Fail(err);
    short_page = short_page || short_poll_passed;
    return setLowWater(short_page ? 1 : intake.BytesToCome(page_size));
  };
  for (;;) {
    auto msg = await(ctx, msgid, false, deadline, limits_.response, before_wait);
    if (!msg) return base::Fail(msg.error());
    const int type = ldap_msgtype(msg->msg.get());
    if (type == LDAP_RES_SEARCH_RESULT) {
      if (base::Error err = readSearchResult(ld_.get(), msg->msg.get(), page_size, page)) {
        intake.DropHeld();
        return base::Fail(err);
      }
      if (!page.cookie.empty() && intake.Entries() < static_cast<std::size_t>(std::max(page_size, 0))) {
        low_water_off_ = true;
      }
      if (on_result) on_result(page, intake.Entries());
      // The request is answered: nothing to abandon.
      if (base::Error err = intake.DecodeHeld()) return base::Fail(err);
      return page;
    }
    if (type != LDAP_RES_SEARCH_ENTRY && type != LDAP_RES_SEARCH_REFERENCE) continue;
    // A message followed by more bytes already read waits undecoded: the
    // page's result may be among them, and the next page is asked for
    // before the page's tail is decoded.
    if (base::Error err = intake.Take(std::move(msg->msg), bufferedData())) return fail(err);
  }
}

void Connection::Abandon(int msgid) {
  if (Closing()) return;
  ldap_abandon_ext(ld_.get(), msgid, nullptr, nullptr);
}

base::Error Connection::Add(const base::ContextPtr& ctx, const std::string& dn,
                            const std::vector<Attribute>& attributes) {
  if (base::Error err = stopped(ctx)) return err;
  const CallWake wake(*this, ctx);

  std::vector<std::vector<char*>> values(attributes.size());
  std::vector<LDAPMod> mods(attributes.size());
  std::vector<LDAPMod*> mod_list;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    for (const std::string& v : attributes[i].values) values[i].push_back(const_cast<char*>(v.c_str()));
    values[i].push_back(nullptr);
    mods[i].mod_op = LDAP_MOD_ADD;
    mods[i].mod_type = const_cast<char*>(attributes[i].name.c_str());
    mods[i].mod_values = values[i].data();
    mod_list.push_back(&mods[i]);
  }
  mod_list.push_back(nullptr);

  int msgid = 0;
  int rc = ldap_add_ext(ld_.get(), dn.c_str(), mod_list.data(), nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) return handleError(ld_.get(), rc);
  auto msg = await(ctx, msgid, true, responseDeadline(), limits_.response);
  if (!msg) return msg.error();
  return resultError(*msg);
}

std::optional<std::string> Connection::PeerCertificate() {
  berval der{0, nullptr};
  if (ldap_get_option(ld_.get(), LDAP_OPT_X_TLS_PEERCERT, &der) != LDAP_OPT_SUCCESS || !der.bv_val) return std::nullopt;
  return TakeBervalBytes(der);
}

}  // namespace krel::provider
