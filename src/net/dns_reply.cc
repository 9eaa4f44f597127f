#include "net/dns_reply.h"

#include <arpa/nameser.h>
#include <resolv.h>
#include <strings.h>

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "net/resolver_state.h"

namespace krel::net {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr int kRcodeFormErr = 1;

std::uint16_t Uint16At(std::string_view message, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(message[at]) << 8) |
                                    static_cast<unsigned char>(message[at + 1]));
}

bool IsResponse(std::string_view message) { return (static_cast<unsigned char>(message[2]) & 0x80) != 0; }

struct Question {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
};

// The only question of `message`; none when it has another number of them
// or its one cannot be read.
std::optional<Question> OnlyQuestion(std::string_view message) {
  if (Uint16At(message, 4) != 1) return std::nullopt;
  const auto* begin = reinterpret_cast<const unsigned char*>(message.data());
  const unsigned char* end = begin + message.size();
  char name[NS_MAXDNAME];
  const int used = ::ns_name_uncompress(begin, end, begin + kHeaderSize, name, sizeof name);
  if (used < 0) return std::nullopt;
  const std::size_t fixed = kHeaderSize + static_cast<std::size_t>(used);
  if (message.size() < fixed + 4) return std::nullopt;
  return Question{name, Uint16At(message, fixed), Uint16At(message, fixed + 2)};
}

}  // namespace

base::Result<std::string> DNSQuestion(const std::string& name, int type) {
  ResolverState resolver;
  if (!resolver.Ok()) return base::Fail(base::Error::New("cannot set up a resolver"));
  unsigned char buf[NS_PACKETSZ];
  int n = ::res_nmkquery(resolver.Raw(), ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr, buf,
                         sizeof buf);
  if (n < 0) return base::Fail(base::Errorf("`{}` is not a name DNS can ask for", name));
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string DNSTypeName(int type) {
  switch (type) {
    case ns_t_srv:
      return "SRV";
    case ns_t_a:
      return "A";
    case ns_t_aaaa:
      return "AAAA";
  }
  return std::to_string(type);
}

ReplyMatch MatchReply(std::string_view query, std::string_view reply) {
  if (reply.size() < kHeaderSize || !IsResponse(reply)) return ReplyMatch::kNotDNS;
  if (reply[0] != query[0] || reply[1] != query[1]) return ReplyMatch::kWrongID;
  // A server that could not read the question may leave it out of its
  // FORMERR; that answer is still ours.
  if (Uint16At(reply, 4) == 0 && ResponseCode(reply) == kRcodeFormErr) return ReplyMatch::kOurs;
  const std::optional<Question> asked = OnlyQuestion(query);
  const std::optional<Question> answered = OnlyQuestion(reply);
  // Names compare without regard to case (RFC 4343).
  if (!asked || !answered || asked->type != answered->type || asked->klass != answered->klass ||
      ::strcasecmp(asked->name.c_str(), answered->name.c_str()) != 0) {
    return ReplyMatch::kOtherQuestion;
  }
  return ReplyMatch::kOurs;
}

bool Truncated(std::string_view reply) { return (static_cast<unsigned char>(reply[2]) & 0x02) != 0; }

int ResponseCode(std::string_view reply) { return static_cast<unsigned char>(reply[3]) & 0x0F; }

std::string ResponseCodeName(int rcode) {
  switch (rcode) {
    case 1:
      return "FORMERR";
    case 2:
      return "SERVFAIL";
    case 4:
      return "NOTIMP";
    case 5:
      return "REFUSED";
  }
  return fmt::format("rcode {}", rcode);
}

base::Result<std::vector<DNSRecord>> AnswerRecords(const DNSReply& reply, int type) {
  ns_msg msg;
  const auto* data = reinterpret_cast<const unsigned char*>(reply.message.data());
  if (::ns_initparse(data, static_cast<int>(reply.message.size()), &msg) != 0) {
    return base::Fail(base::Errorf("the DNS reply from {} cannot be read", reply.server));
  }
  std::vector<DNSRecord> out;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0) {
      return base::Fail(base::Errorf("the DNS reply from {} cannot be read", reply.server));
    }
    // An alias (CNAME) before the records is followed by the server already.
    if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in) continue;
    out.push_back(DNSRecord{ns_rr_rdata(rr), static_cast<std::size_t>(ns_rr_rdlen(rr))});
  }
  return out;
}

}  // namespace krel::net
