#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace krel::net {

// A question of `type` (ns_t_srv, ns_t_a, ...) for `name`, as a DNS message
// with a fresh random ID; an error for a name DNS cannot carry.
base::Result<std::string> DNSQuestion(const std::string& name, int type);

// "SRV", "A", "AAAA", or the number of another type.
std::string DNSTypeName(int type);

// What a datagram that came back is to the question `query`.
enum class ReplyMatch {
  kOurs,           // the answer to it
  kNotDNS,         // too short for a DNS message, or a question itself
  kWrongID,        // a reply to a message with another ID
  kOtherQuestion,  // the right ID, but the reply of another name or type
};
ReplyMatch MatchReply(std::string_view query, std::string_view reply);

// Of a reply that MatchReply took as ours: the server cut it short (TC), and
// its response code (0 NOERROR, 3 NXDOMAIN, ...).
bool Truncated(std::string_view reply);
int ResponseCode(std::string_view reply);
// "REFUSED", "SERVFAIL", ..., or "rcode N".
std::string ResponseCodeName(int rcode);

// The answer of a DNS server to one question.
struct DNSReply {
  std::string message;  // the whole reply, as the server sent it
  int rcode = 0;        // NOERROR or NXDOMAIN; other codes are failures
  std::string server;   // who answered, "127.0.0.1:53"
};

// The data of one record of a reply. It points into the reply's message,
// which names in it (compressed, RFC 1035) refer to.
struct DNSRecord {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
};
// The records of `type` and class IN in the answer section of `reply`; an
// error naming the server for a message that cannot be read.
base::Result<std::vector<DNSRecord>> AnswerRecords(const DNSReply& reply, int type);

}  // namespace krel::net
