/*
 * Carries libkrb5's requests to the KDCs over TCP, so that the waits end with a context. Once the
 * hook is installed, the library calls sendThroughUs for a request; that reads the realm's KDCs
 * from the profile and passes them to ExchangeWithKDCs. The KDCs are tried in order, each on a new
 * connection: dial, send the framed request, read the length, read the reply. When the profile
 * gives no usable list, the request goes back to the library.
 */
#include "kerberos/kdc_transport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <profile.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "config/ldap_hosts.h"
#include "kerberos/krb5_handle.h"
#include "util/unique_fd.h"

namespace krel::kerberos {
namespace {

const base::Error& errKDCSilent() {
  static const base::Error err = base::Error::New("no reply from the KDC");
  return err;
}

// The exchange's limit is its context's deadline, and the context's own
// error says that it passed: a deadline of its own here would race with it.
constexpr base::Clock::time_point kNoDeadline = base::Clock::time_point::max();

// One entry of krb5.conf's kdc list: "host", "host:port", "[v6]:port",
// optionally "tcp/" or "udp/" before it.
std::optional<KDC> parseKDC(std::string_view entry) {
  // The prefix is dropped without choosing a transport: a "udp/" entry is contacted over TCP as
  // well.
  if (entry.starts_with("tcp/") || entry.starts_with("udp/")) entry.remove_prefix(4);
  if (entry.find("://") != std::string_view::npos) return std::nullopt;
  std::string problem;
  auto hp = config::ParseHostPort(entry, problem);
  if (!hp) return std::nullopt;
  // Port 0 from the parser is replaced by 88, the standard Kerberos port; an entry such as
  // "kdc1:750" keeps its own.
  return KDC{hp->host, hp->port != 0 ? hp->port : std::uint16_t{88}};
}

// send may take only part of the bytes: if 600 of 1004 are accepted, the next round waits again
// and offers the other 404.
base::Error sendWhole(const base::ContextPtr& ctx, int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    if (base::Error err = net::WaitReady(ctx, fd, POLLOUT, kNoDeadline, errKDCSilent())) {
      return err;
    }
    // MSG_DONTWAIT leaves all blocking to WaitReady, where the context can end it. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would kill the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return base::Errorf("send: {}", std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

// Returns success only with all `size` bytes read; a size of 0 succeeds without waiting.
base::Error receiveExactly(const base::ContextPtr& ctx, int fd, char* into, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    if (base::Error err = net::WaitReady(ctx, fd, POLLIN, kNoDeadline, errKDCSilent())) {
      return err;
    }
    const ssize_t n = ::recv(fd, into + got, size - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // End of stream leaves errno unset, so it needs its own message. It is an error even after
    // part of the data has arrived.
    if (n == 0) return base::Error::New("the KDC closed the connection");
    if (n < 0) return base::Errorf("receive: {}", std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<std::string> exchangeWith(const base::ContextPtr& ctx, const KDC& kdc, std::string_view request,
                                       const net::HostResolver& resolve, std::chrono::milliseconds connect_limit) {
  auto fd = net::DialTCP(ctx, kdc.host, kdc.port, connect_limit, resolve);
  if (!fd) {
    // The dial's time-out does not say who was dialling.
    if (!fd.error().Is(net::ErrDialTimedOut())) return base::Fail(fd.error());
    return base::Fail(base::Error::Wrap("kerberos: " + fd.error().Message(), fd.error()));
  }
  util::UniqueFd socket(*fd);
  // The prefix counts the request alone, in network byte order: 300 bytes are preceded by 00 00 01
  // 2C, 304 bytes in all.
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(request.size()));
  std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
  framed.append(request);
  if (base::Error err = sendWhole(ctx, socket.Raw(), framed)) return base::Fail(err);
  std::uint32_t reply_length = 0;
  char* length_bytes = reinterpret_cast<char*>(&reply_length);
  if (base::Error err = receiveExactly(ctx, socket.Raw(), length_bytes, sizeof reply_length)) return base::Fail(err);
  reply_length = ntohl(reply_length);
  // Checked before the allocation, since the peer chooses this number and 32 bits reach almost 4
  // GiB. A reply of exactly the limit is accepted.
  if (reply_length > kMaxKDCReply) {
    return base::Fail(base::Errorf("a reply of {} bytes, more than the limit of {}", reply_length, kMaxKDCReply));
  }
  std::string reply(reply_length, '\0');
  if (base::Error err = receiveExactly(ctx, socket.Raw(), reply.data(), reply.size())) return base::Fail(err);
  return reply;
}

krb5_error_code sendThroughUs(krb5_context k, void* data, const krb5_data* realm, const krb5_data* message,
                              krb5_data** /*new_message*/, krb5_data** new_reply) {
  const KDCSendHook& hook = *static_cast<const KDCSendHook*>(data);
  // Tested before the KDC lookup, so that an ended context also stops realms whose requests the
  // library would otherwise send itself.
  if (hook.ctx->Done()) {
    krb5_set_error_message(k, KRB5_KDC_UNREACH, "%s", hook.ctx->Err().Message().c_str());
    return KRB5_KDC_UNREACH;
  }
  const std::vector<KDC> kdcs = ConfiguredKDCs(k, std::string(realm->data, realm->length));
  // Success with new_reply left unset tells the library to send the message itself.
  if (kdcs.empty()) return 0;
  auto reply = ExchangeWithKDCs(hook.ctx, kdcs, std::string_view(message->data, message->length), hook.resolve);
  if (!reply) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    krb5_set_error_message(k, KRB5_KDC_UNREACH, "%s", reply.error().Message().c_str());
    return KRB5_KDC_UNREACH;
  }
  // `bytes` only points into `reply`, which is gone after the return, so the library is given a
  // copy.
  const krb5_data bytes{KV5M_DATA, static_cast<unsigned int>(reply->size()), reply->data()};
  return krb5_copy_data(k, &bytes, new_reply);
}

}  // namespace

std::vector<KDC> ConfiguredKDCs(krb5_context k, const std::string& realm) {
  profile_t profile = nullptr;
  if (krb5_get_profile(k, &profile) != 0) return {};
  const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
  char** values = nullptr;
  std::vector<KDC> kdcs;
  if (profile_get_values(profile, names, &values) == 0) {
    for (char** v = values; v && *v; ++v) {
      auto kdc = parseKDC(*v);
      if (!kdc) {
        kdcs.clear();
        break;
      }
      kdcs.push_back(std::move(*kdc));
    }
    profile_free_list(values);
  }
  profile_release(profile);
  return kdcs;
}

bool NamesKDCs(krb5_context k, const std::string& realm) {
  profile_t profile = nullptr;
  if (krb5_get_profile(k, &profile) != 0) return false;
  const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
  char** values = nullptr;
  // Entries are not parsed, so this can be true while ConfiguredKDCs returns an empty list.
  const bool named = profile_get_values(profile, names, &values) == 0 && values && *values;
  if (values) profile_free_list(values);
  profile_release(profile);
  return named;
}

base::Result<std::string> ExchangeWithKDCs(const base::ContextPtr& ctx, const std::vector<KDC>& kdcs,
                                           std::string_view request, const net::HostResolver& resolve,
                                           std::chrono::milliseconds connect_limit) {
  std::string reasons;
  for (const KDC& kdc : kdcs) {
    auto reply = exchangeWith(ctx, kdc, request, resolve, connect_limit);
    // The reply's content is not examined: a Kerberos error message from a KDC counts as an answer
    // and ends the search.
    if (reply) return reply;
    // The remaining KDCs would fail the same way once the context has ended, so its own error is
    // returned in place of the collected reasons.
    if (ctx->Done()) return base::Fail(ctx->Err());
    reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : "; ", net::HostPortText(kdc.host, kdc.port),
                           reply.error().Message());
  }
  return base::Fail(base::Errorf("no KDC answered ({})", reasons));
}

// The library keeps this object's address, so a hook copied or moved afterwards is still called at
// its old place.
void KDCSendHook::Install(krb5_context k) { krb5_set_kdc_send_hook(k, sendThroughUs, this); }

}  // namespace krel::kerberos
