/*
 * Lists the points at which a directory can fall silent on its client and stands up the server end
 * of each. The constructor of StallingDirectory creates the one helper that plays the stall's peer
 * and takes over its port; Reached later asks that same helper whether the client is stuck. The
 * other helper pointers stay null, so the switches in the constructor and in Reached must agree on
 * which helper belongs to which peer.
 */
#include "support/directory_stalls.h"

#include <chrono>

#include "support/full_backlog_listener.h"
#include "support/ldap_wire.h"
#include "support/raw_listener.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/eventually.h"

namespace krel::testing {
namespace {

// Long enough for a client on a loaded machine to reach its stall.
constexpr std::chrono::seconds kReachBound{20};

// Answers the first request if it is a StartTLS request, with success, and
// nothing ever after: the client starts its handshake and hears nothing.
RawListener::Responder StartTLSThenSilence() {
  // The captured flag lives from one call to the next, so whatever follows the single answer, the
  // ClientHello first of all, is discarded without a reply.
  return [answered = false](std::string& unanswered) mutable -> std::string {
    if (answered) {
      unanswered.clear();
      return {};
    }
    auto messages = ReadLDAPMessages(unanswered);
    if (messages.empty()) return {};  // the request is not all here yet
    answered = true;
    const LDAPMessageHead request = messages.front();
    unanswered.clear();
    // The flag is already set here, so a client that opens with another operation gets no answer
    // later either.
    if (request.op != kLDAPExtendedRequest) return {};
    return SuccessfulExtendedResponse(request.id, kStartTLSOID);
  };
}

}  // namespace

const std::vector<DirectoryStall>& DirectoryStalls() {
  using enum DirectoryChannel;
  using enum StallingPeer;
  using enum StalledWait;
  // Rows that leave out the last two fields stall before the search and relay no bytes, a number
  // that matters only to kRelayedSlapd. In the half-way bind case 5 of the 14 bytes arrive, so the
  // client holds the start of a message and waits for its rest.
  static const std::vector<DirectoryStall> stalls = {
      {"connect: the accept queue is full", kPlain, kFullBacklog, kConnect},
      {"plain: the bind is never answered", kPlain, kSilent, kResponse},
      {"StartTLS: the request is never answered", kStartTLS, kSilent, kResponse},
      {"ldaps: the ClientHello is never answered", kLDAPS, kSilent, kHandshake},
      {"StartTLS: agreed to, then no handshake", kStartTLS, kStartTLSThenSilent, kHandshake},
      {"plain: the bind response stops half-way", kPlain, kRelayedSlapd, kResponse, false, kHalfABindResponse},
      {"plain: the first page stops half-way", kPlain, kRelayedSlapd, kResponse, true, kIntoTheFirstPage},
      {"ldaps: the first page stops half-way", kLDAPS, kRelayedSlapd, kResponse, true, kIntoTheFirstPage},
      {"StartTLS: the first page stops half-way", kStartTLS, kRelayedSlapd, kResponse, true, kIntoTheFirstPage},
  };
  return stalls;
}

StallingDirectory::StallingDirectory(const DirectoryStall& stall, const SlapdFixture& slapd) : peer_(stall.peer) {
  switch (stall.peer) {
    case StallingPeer::kFullBacklog:
      backlog_ = std::make_unique<FullBacklogListener>();
      port_ = backlog_->Port();
      break;
    case StallingPeer::kSilent:
      listener_ = std::make_unique<RawListener>();
      port_ = static_cast<std::uint16_t>(listener_->Port());
      break;
    case StallingPeer::kStartTLSThenSilent:
      listener_ = std::make_unique<RawListener>(StartTLSThenSilence());
      port_ = static_cast<std::uint16_t>(listener_->Port());
      break;
    case StallingPeer::kRelayedSlapd: {
      // StartTLS begins as plain LDAP, so it shares the plain port; only ldaps needs the TLS one.
      const std::uint16_t target = stall.channel == DirectoryChannel::kLDAPS ? slapd.LDAPSPort() : slapd.Port();
      relay_ = std::make_unique<TcpRelay>(target, stall.relayed_bytes, TcpRelay::Mode::kStall);
      port_ = relay_->Port();
      break;
    }
  }
}

// Defined here because the header only forward-declares the helpers, and unique_ptr needs the
// complete type to delete one.
StallingDirectory::~StallingDirectory() = default;

bool StallingDirectory::Reached() const {
  switch (peer_) {
    case StallingPeer::kFullBacklog:
      return backlog_->ConnectWaiting();
    case StallingPeer::kSilent:
      // Any byte received shows that the client is connected and has sent its opening message, to
      // which no reply comes.
      return !listener_->Received().empty();
    case StallingPeer::kStartTLSThenSilent: {
      // The ClientHello follows the request only once the answer has gone.
      const std::string received = listener_->Received();
      auto messages = ReadLDAPMessages(received);
      // Bytes beyond the first message are the start of the handshake. With a request of 31 bytes,
      // 31 received is not yet the stall, 32 is.
      return !messages.empty() && received.size() > messages.front().size;
    }
    case StallingPeer::kRelayedSlapd:
      return relay_->Stalled();
  }
  return false;
}

bool StallingDirectory::WaitReached() const {
  return Eventually([this] { return Reached(); }, kReachBound);
}

}  // namespace krel::testing
