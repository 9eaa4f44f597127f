// A DNS server's reply to one of our questions, as discovery reads it: is it
// the answer to the question or a stray (our sorting, for the error that says
// what came back), and, when it is the answer, its SRV, A or AAAA records
// (c-ares reads them; what we make of them is ours), and the order RFC 2782
// gives the SRV targets. Reading the same reply twice gives the same result;
// the order is a permutation of the records, by priority.
//
// Input: one byte (bits 0-1: the question's type, 0 SRV, 1 A, 2 AAAA; bit 7:
// the reply's first two bytes are replaced by the question's ID), the name asked
// for up to a NUL, then the reply as the server sent it. The bytes after the
// reply's header also drive the weighted draw of the SRV order.
#include <arpa/nameser.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_input.h"
#include "net/dns_reply.h"
#include "net/host_addresses.h"
#include "net/srv_lookup.h"
#include "util/host_name.h"

namespace {

using krel::fuzz::Check;
using namespace krel::net;

constexpr int kTypes[] = {ns_t_srv, ns_t_a, ns_t_aaaa};

// A draw from the reply's own bytes, so the fuzzer steers it.
RandomPick PickFrom(const std::string& bytes) {
  return [bytes, at = std::size_t{0}](std::uint32_t bound) mutable -> std::uint32_t {
    if (bytes.empty()) return 0;
    const auto byte = static_cast<unsigned char>(bytes[at++ % bytes.size()]);
    return bound == 0 ? 0 : byte % (bound + 1);
  };
}

void CheckOrder(const std::vector<SRVRecord>& records, const std::string& bytes) {
  const std::vector<SRVRecord> ordered = OrderSRV(records, PickFrom(bytes));
  Check(ordered.size() == records.size(), "the SRV order loses or adds records");
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    Check(ordered[i - 1].priority <= ordered[i].priority, "the SRV order puts a higher priority first");
  }
  auto key = [](const SRVRecord& r) { return std::tie(r.priority, r.weight, r.port, r.target); };
  auto less = [&](const SRVRecord& a, const SRVRecord& b) { return key(a) < key(b); };
  std::vector<SRVRecord> a = records, b = ordered;
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  Check(std::equal(a.begin(), a.end(), b.begin(), b.end(),
                   [&](const SRVRecord& x, const SRVRecord& y) { return key(x) == key(y); }),
        "the SRV order is no permutation of the records");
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
    Check(krel::util::IsHostName(r.target), "an SRV target is no host name");
    Check(r.target == (*again)[i].target && r.port == (*again)[i].port, "an SRV record reads differently");
  }
  CheckOrder(*records, reply.message.size() > 12 ? reply.message.substr(12) : "");
}

void ReadAddresses(const DNSReply& reply, int type) {
  auto addresses = AddressRecords(reply, type, 389);
  auto again = AddressRecords(reply, type, 389);
  Check(addresses.has_value() == again.has_value(), "an address reply reads differently the second time");
  if (!addresses) return;
  Check(addresses->size() == again->size(), "an address reply gives another number of addresses");
  for (const SocketAddress& a : *addresses) {
    Check(a.Family() == (type == ns_t_aaaa ? AF_INET6 : AF_INET), "an address of the other family");
    Check(a.Text().ends_with(":389"), "an address without the port asked for");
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

  const ReplyMatch match = MatchReply(*query, message);
  Check(match == MatchReply(*query, message), "a datagram is sorted differently the second time");
  Check(message.size() >= 12 || match == ReplyMatch::kNotDNS, "a datagram shorter than a header is taken");
  if (match != ReplyMatch::kOurs) return 0;
  // What the look-up reads of an answer before its records.
  (void)ResponseCodeName(ResponseCode(message));
  const DNSReply reply{message, ResponseCode(message), "127.0.0.1:53"};
  if (type == ns_t_srv) {
    ReadSRV(reply);
  } else {
    ReadAddresses(reply, type);
  }
  return 0;
}
