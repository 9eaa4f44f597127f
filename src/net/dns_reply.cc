#include "net/dns_reply.h"

#include <arpa/nameser.h>
#include <ares.h>
#include <strings.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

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
  char* name = nullptr;
  long used = 0;
  if (::ares_expand_name(begin + kHeaderSize, begin, static_cast<int>(message.size()), &name, &used) != ARES_SUCCESS) {
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&::ares_free_string)> owned(name, &::ares_free_string);
  const std::size_t fixed = kHeaderSize + static_cast<std::size_t>(used);
  if (message.size() < fixed + 4) return std::nullopt;
  return Question{name, Uint16At(message, fixed), Uint16At(message, fixed + 2)};
}

}  // namespace

base::Result<std::string> DNSQuestion(const std::string& name, int type) {
  unsigned char* buf = nullptr;
  int length = 0;
  // Recursion desired, no EDNS: a reply that does not fit 512 bytes comes
  // cut short (TC), and c-ares asks again over TCP.
  const int status = ::ares_create_query(name.c_str(), ns_c_in, type, 0, 1, &buf, &length, 0);
  std::unique_ptr<unsigned char, decltype(&::ares_free_string)> owned(buf, &::ares_free_string);
  if (status != ARES_SUCCESS || name.size() >= NS_MAXDNAME) {
    return base::Fail(base::Errorf("`{}` is not a name DNS can ask for", name));
  }
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(length));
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
  if (query.size() < kHeaderSize || reply[0] != query[0] || reply[1] != query[1]) return ReplyMatch::kWrongID;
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

int ResponseCode(std::string_view reply) {
  return reply.size() < kHeaderSize ? 0 : static_cast<unsigned char>(reply[3]) & 0x0F;
}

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

}  // namespace krel::net
