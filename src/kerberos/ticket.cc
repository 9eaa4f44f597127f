#include "kerberos/ticket.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kerberos/kdc_transport.h"
#include "kerberos/krb5_handle.h"
#include "kerberos/private_profile.h"
#include "kerberos/unfinished_exchanges.h"

namespace krel::kerberos {
namespace {

// How often the waiting caller looks at its context.
constexpr std::chrono::milliseconds kPollInterval{20};

// What the exchange's thread hands back.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the caller has gone: a late ticket is destroyed
  base::Result<std::string> cache_name = base::Fail(base::Error::New("kerberos: the KDC exchange did not run"));
};

struct Resources {
  krb5_context k;
  krb5_principal client = nullptr;
  krb5_keytab keytab = nullptr;
  krb5_get_init_creds_opt* options = nullptr;
  krb5_creds creds{};
  bool have_creds = false;
  krb5_ccache cache = nullptr;
  ~Resources() {
    if (cache) krb5_cc_close(k, cache);
    if (have_creds) krb5_free_cred_contents(k, &creds);
    if (options) krb5_get_init_creds_opt_free(k, options);
    if (keytab) krb5_kt_close(k, keytab);
    if (client) krb5_free_principal(k, client);
  }
};

// The service ticket for ldap/<host>, asked for here, over the transport of
// ours, and put into the cache: the GSSAPI bind finds it there and has no
// KDC exchange of its own to wait for. The host is taken as GSSAPI takes it
// (krb5.conf's rules for host names and realms).
base::Error addServiceTicket(Resources& r, const std::string& host) {
  krb5_principal server = nullptr;
  krb5_error_code code = krb5_sname_to_principal(r.k, host.c_str(), "ldap", KRB5_NT_SRV_HST, &server);
  if (code != 0) return base::Errorf("the service principal ldap/{}: {}", host, ErrorText(r.k, code));
  krb5_creds wanted{};
  wanted.client = r.client;
  wanted.server = server;
  krb5_creds* got = nullptr;
  code = krb5_get_credentials(r.k, 0, r.cache, &wanted, &got);
  base::Error err;
  if (code != 0) err = base::Errorf("a ticket for the service ldap/{}: {}", host, ErrorText(r.k, code));
  if (got) krb5_free_creds(r.k, got);
  krb5_free_principal(r.k, server);
  return err;
}

// The cache's full name, or the library's reason.
base::Result<std::string> storeTickets(Resources& r, const std::string& service_host) {
  if (krb5_error_code code = krb5_cc_new_unique(r.k, "MEMORY", nullptr, &r.cache)) {
    return base::Fail(base::Error::New(ErrorText(r.k, code)));
  }
  std::string name = fmt::format("{}:{}", krb5_cc_get_type(r.k, r.cache), krb5_cc_get_name(r.k, r.cache));
  base::Error err;
  krb5_error_code code = krb5_cc_initialize(r.k, r.cache, r.client);
  if (code == 0) code = krb5_cc_store_cred(r.k, r.cache, &r.creds);
  if (code != 0) err = base::Error::New(ErrorText(r.k, code));
  if (!err && !service_host.empty()) err = addServiceTicket(r, service_host);
  if (err) {
    krb5_cc_destroy(r.k, r.cache);
    r.cache = nullptr;
    return base::Fail(err);
  }
  return name;
}

// The whole exchange, on the thread of its own; the error is the library's
// reason alone, which the caller puts in context.
// The principal's realm as the library reads the name (its default realm
// when the name gives none); empty when it is not a name.
std::string realmOf(krb5_context k, const std::string& principal) {
  krb5_principal p = nullptr;
  if (krb5_parse_name(k, principal.c_str(), &p) != 0) return "";
  std::string realm(p->realm.data, p->realm.length);
  krb5_free_principal(k, p);
  return realm;
}

// The settings the exchange runs with: the user's krb5.conf without the
// library's own DNS look-ups, and, for a realm it names no KDC of, the KDCs
// `find_kdcs` gives, so that the library never looks for one itself.
base::Result<PrivateProfileContext> exchangeContext(const base::ContextPtr& ctx, const TicketRequest& request) {
  auto user = NewContext();
  if (!user) return base::Fail(user.error());
  std::string realm = realmOf(user->get(), request.principal);
  std::vector<KDC> kdcs;
  if (realm.empty() || NamesKDCs(user->get(), realm) || !request.find_kdcs) {
    realm.clear();
  } else {
    auto found = request.find_kdcs(ctx, realm);
    if (!found) return base::Fail(found.error());
    if (found->empty()) return base::Fail(base::Errorf("no KDC found for the realm {}", realm));
    kdcs = std::move(*found);
  }
  auto text = PrivateProfileText(realm, kdcs);
  if (!text) return base::Fail(text.error());
  return PrivateProfileContext::New(*text);
}

// The whole exchange, on the thread of its own; the error is the library's
// reason alone, which the caller puts in context.
base::Result<std::string> exchangeForTicket(const base::ContextPtr& ctx, const TicketRequest& request,
                                                  const net::HostResolver& resolve) {
  auto k = exchangeContext(ctx, request);
  if (!k) return base::Fail(k.error());
  Resources r{k->Get()};
  KDCSendHook hook{ctx, resolve};
  hook.Install(r.k);
  krb5_error_code code = krb5_parse_name(r.k, request.principal.c_str(), &r.client);
  if (code == 0) code = krb5_kt_resolve(r.k, ("FILE:" + request.keytab).c_str(), &r.keytab);
  if (code == 0) code = krb5_get_init_creds_opt_alloc(r.k, &r.options);
  if (code == 0) {
    code = krb5_get_init_creds_keytab(r.k, &r.creds, r.client, r.keytab, 0, nullptr, r.options);
    r.have_creds = code == 0;
  }
  if (code != 0) return base::Fail(base::Error::New(ErrorText(r.k, code)));
  return storeTickets(r, request.service_host);
}

std::string secondsText(std::chrono::milliseconds d) {
  return fmt::format("{:g}", std::chrono::duration<double>(d).count());
}

}  // namespace

CredentialCache::~CredentialCache() {
  auto k = NewContext();
  if (!k) return;
  krb5_ccache cache = nullptr;
  if (krb5_cc_resolve(k->get(), name_.c_str(), &cache) == 0) krb5_cc_destroy(k->get(), cache);
}

base::Result<std::shared_ptr<CredentialCache>> ObtainTicket(const base::ContextPtr& ctx, const TicketRequest& request,
                                                            std::chrono::milliseconds limit,
                                                            const net::HostResolver& resolve) {
  const std::string about =
      fmt::format("kerberos: cannot obtain a ticket for {} with the key in the keytab {}", request.principal,
                  request.keytab);
  if (ctx && ctx->Done()) return base::Fail(ctx->Err());
  // Ends the exchange when the caller stops waiting, however that comes.
  base::CancelScope scope = base::WithTimeout(ctx ? ctx : base::Background(), limit);
  const base::ContextPtr limited = scope.Ctx();
  auto outcome = std::make_shared<Outcome>();
  std::jthread worker([outcome, request, limited, resolve] {
    auto name = exchangeForTicket(limited, request, resolve);
    std::lock_guard lock(outcome->mu);
    if (outcome->abandoned && name) CredentialCache discard(*name);
    outcome->cache_name = std::move(name);
    outcome->done = true;
    outcome->cv.notify_all();
  });

  std::unique_lock lock(outcome->mu);
  while (!outcome->done && !limited->Done()) outcome->cv.wait_for(lock, kPollInterval);
  if (outcome->done && outcome->cache_name) return std::make_shared<CredentialCache>(*outcome->cache_name);
  if (!outcome->done) {
    outcome->abandoned = true;
    lock.unlock();
    scope.Cancel()();
    AdoptUnfinished(std::move(worker), [outcome] {
      std::lock_guard done_lock(outcome->mu);
      return outcome->done;
    });
  }
  // An exchange that failed because the wait ended says so, not how.
  if (ctx && ctx->Done()) return base::Fail(ctx->Err());
  if (limited->Done()) {
    return base::Fail(base::Error::New(
        fmt::format("{}: the KDC did not answer within {} s", about, secondsText(limit))));
  }
  return base::Fail(base::Error::New(fmt::format("{}: {}", about, outcome->cache_name.error().Message())));
}

}  // namespace krel::kerberos
