// A DNS server's reply to one of our questions, as discovery reads it: is it
// the answer to the question (or a stray), and, when it is, its SRV, A or
// AAAA records. Every record read must lie inside the reply, and reading the
// same reply twice gives the same result.
//
// Input: one byte (bits 0-1: the question's type, 0 SRV, 1 A, 2 AAAA; bit 7:
// the reply takes the question's ID, which is random otherwise), the name
// asked for up to a NUL, then the reply as the server sent it.
#include <arpa/nameser.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "net/dns_reply.h"
#include "net/host_addresses.h"
#include "net/srv_lookup.h"

namespace {

using krel::fuzz::Check;
using namespace krel::net;

constexpr int kTypes[] = {ns_t_srv, ns_t_a, ns_t_aaaa};

void CheckRecordsInside(const DNSReply& reply, const std::vector<DNSRecord>& records) {
  const auto* begin = reinterpret_cast<const unsigned char*>(reply.message.data());
  const unsigned char* end = begin + reply.message.size();
  for (const DNSRecord& r : records) {
    Check(r.data >= begin && r.data <= end && r.length <= static_cast<std::size_t>(end - r.data),
          "a record's data reaches outside the reply");
  }
}

void ReadSRV(const DNSReply& reply) {
  auto records = SRVRecords(reply);
  auto again = SRVRecords(reply);
  Check(records.has_value() == again.has_value(), "an SRV reply reads differently the second time");
  if (!records) return;
  Check(records->size() == again->size(), "an SRV reply gives another number of records the second time");
  for (std::size_t i = 0; i < records->size(); ++i) {
    const SRVRecord& r = (*records)[i];
    Check(!r.target.empty() && !r.target.ends_with('.'), "an SRV target is empty or ends with a dot");
    Check(r.target.size() < NS_MAXDNAME, "an SRV target is longer than a DNS name can be");
    Check(r.target == (*again)[i].target && r.port == (*again)[i].port, "an SRV record reads differently");
  }
}

void ReadAddresses(const DNSReply& reply, int type) {
  auto records = AnswerRecords(reply, type);
  if (!records) return;
  CheckRecordsInside(reply, *records);
  const std::vector<SocketAddress> addresses = AddressRecords(*records, type, 389);
  Check(addresses.size() <= records->size(), "more addresses than records");
  for (const SocketAddress& a : addresses) {
    Check(a.Family() == (type == ns_t_aaaa ? AF_INET6 : AF_INET), "an address of the other family");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = krel::fuzz::AsText(data, size);
  if (input.empty()) return 0;
  const auto flags = static_cast<unsigned char>(input[0]);
  const int type = kTypes[(flags & 0x03) % 3];
  input.remove_prefix(1);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  auto query = DNSQuestion(std::string(input.substr(0, nul)), type);
  if (!query) return 0;
  std::string message(input.substr(nul + 1));
  if ((flags & 0x80) != 0 && message.size() >= 2) message.replace(0, 2, query->substr(0, 2));

  if (MatchReply(*query, message) != ReplyMatch::kOurs) return 0;
  // What the look-up reads of an answer before its records.
  (void)Truncated(message);
  (void)ResponseCodeName(ResponseCode(message));
  const DNSReply reply{message, ResponseCode(message), "127.0.0.1:53"};
  if (type == ns_t_srv) {
    if (auto records = AnswerRecords(reply, type)) CheckRecordsInside(reply, *records);
    ReadSRV(reply);
  } else {
    ReadAddresses(reply, type);
  }
  return 0;
}
