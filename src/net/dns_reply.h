#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::net {

// A question of `type` (ns_t_srv, ns_t_a, ...) for `name`, as a DNS message
// (c-ares makes it; the exchange gives it an ID of its own); an error for a
// name DNS cannot carry.
base::Result<std::string> DNSQuestion(const std::string& name, int type);

// "SRV", "A", "AAAA", or the number of another type.
std::string DNSTypeName(int type);

// What a datagram that came back is to the question `query` as it was sent.
// c-ares drops every datagram that is not the answer without a word; the
// exchange sorts them with this so that its error can say what came back.
enum class ReplyMatch {
  kOurs,           // the answer to it
  kNotDNS,         // too short for a DNS message, or a question itself
  kWrongID,        // a reply to a message with another ID
  kOtherQuestion,  // the right ID, but the reply of another name or type
};
ReplyMatch MatchReply(std::string_view query, std::string_view reply);

// The response code of a whole DNS message (0 NOERROR, 3 NXDOMAIN, ...).
int ResponseCode(std::string_view reply);
// "REFUSED", "SERVFAIL", ..., or "rcode N".
std::string ResponseCodeName(int rcode);

// The answer of a DNS server to one question.
struct DNSReply {
  std::string message;  // the whole reply, as the server sent it
  int rcode = 0;        // NOERROR or NXDOMAIN; other codes are failures
  std::string server;   // who answered, "127.0.0.1:53"
};

}  // namespace krel::net
