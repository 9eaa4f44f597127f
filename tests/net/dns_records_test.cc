// The records discovery takes from a DNS reply (c-ares reads them): SRV
// targets, addresses, and the replies and targets it refuses.
#include <arpa/nameser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/host_addresses.h"
#include "net/srv_lookup.h"

namespace krel::net {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kServer = "127.0.0.1:53";

// Built from a range, so zero bytes stay in the string; {127, 0, 0, 1} through a C string would
// end after its first byte.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// High byte first, as DNS sends its numbers: 389 is 0x0185 and becomes the bytes 01 85.
std::string U16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// `labels` as a name on the wire; each is taken whole, dots included.
std::string Name(const std::vector<std::string>& labels) {
  std::string out;
  // A length byte, then the label: "dc1.corp" goes out as 8 and its eight characters, so its dot
  // is data and not a separator. Labels must stay within 63 bytes, since the top two bits of a
  // length byte mark a pointer.
  for (const std::string& l : labels) out += static_cast<char>(l.size()) + l;
  // The empty root label ends the name. With no labels it is the whole name, the root, which an
  // SRV record uses as its target to say "no service".
  return out + '\0';
}

struct Answer {
  std::uint16_t type;
  std::string data;
};

// A reply to the question `type` of "_ldap._tcp.corp.example", with
// `answers` under that name (a pointer to the question's).
DNSReply Reply(std::uint16_t type, const std::vector<Answer>& answers, int rcode = 0) {
  // The 12-byte header: id, flags, then the counts of questions, answers, authority and additional
  // records. The reply code takes the low four bits of the flags, so NXDOMAIN (3) makes 0x8183; a
  // code above 15 would spill into the other flags.
  std::string m = U16(0x1234) + U16(static_cast<std::uint16_t>(0x8180 | rcode)) + U16(1) +
                  U16(static_cast<std::uint16_t>(answers.size())) + U16(0) + U16(0);
  m += Name({"_ldap", "_tcp", "corp", "example"}) + U16(type) + U16(ns_c_in);
  for (const Answer& a : answers) {
    // 0xC00C points to offset 12, where the question's name starts right after the header. The two
    // numbers after the class are the halves of one 32-bit TTL, 300 seconds. The length is taken
    // from the data, so a malformed record still has a consistent frame.
    m += U16(0xC00C) + U16(a.type) + U16(ns_c_in) + U16(0) + U16(300) +
         U16(static_cast<std::uint16_t>(a.data.size())) + a.data;
  }
  return DNSReply{m, rcode, kServer};
}

std::vector<std::string> Texts(const std::vector<SocketAddress>& addresses) {
  std::vector<std::string> out;
  for (const SocketAddress& a : addresses) out.push_back(a.Text());
  return out;
}

// Only the end goes: the header's counts and the record's length keep their values and promise
// more than is there. `by` must not exceed the message's size, or the subtraction wraps round.
DNSReply CutShort(DNSReply reply, std::size_t by) {
  reply.message.resize(reply.message.size() - by);
  return reply;
}

// The weight is fixed at 10, between priority and port; no case looks at it.
Answer SRV(std::uint16_t priority, std::uint16_t port, const std::vector<std::string>& target) {
  return {ns_t_srv, U16(priority) + U16(10) + U16(port) + Name(target)};
}

TEST(SRVRecordsTest, TargetsOfAReply) {
  struct Case {
    const char* name;
    DNSReply reply;
    std::vector<std::string> want;  // "priority target:port"
    std::string error;
  };
  // A "no service" target is skipped and the others kept, and a name that does not exist gives an
  // empty list, not an error. The record cut short holds a priority and a weight, but neither port
  // nor target.
  const Case cases[] = {
      {"two controllers and a \"no service\" target",
       Reply(ns_t_srv, {SRV(0, 389, {"dc1", "corp", "example"}), SRV(5, 3268, {}), SRV(1, 636, {"dc2", "corp", "example"})}),
       {"0 dc1.corp.example:389", "1 dc2.corp.example:636"},
       ""},
      {"no such name", Reply(ns_t_srv, {}, ns_r_nxdomain), {}, ""},
      {"a label holding a dot", Reply(ns_t_srv, {SRV(0, 389, {"dc1.corp", "example"})}), {},
       "the target of an SRV record from 127.0.0.1:53 cannot be read"},
      {"a label holding a control character", Reply(ns_t_srv, {SRV(0, 389, {"dc\n1", "example"})}), {},
       "the target of an SRV record from 127.0.0.1:53 cannot be read"},
      {"a record cut short", Reply(ns_t_srv, {{ns_t_srv, U16(0) + U16(10)}}), {},
       "the DNS reply from 127.0.0.1:53 cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = SRVRecords(c.reply);
    if (!c.error.empty()) {
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(records) << records.error().Message();
    std::vector<std::string> got;
    for (const SRVRecord& r : *records) got.push_back(std::to_string(r.priority) + " " + r.target + ":" + std::to_string(r.port));
    EXPECT_THAT(got, ElementsAreArray(c.want));
  }
}

TEST(AddressRecordsTest, AddressesOfAReply) {
  // Fifteen zero bytes; the case adds 0x01 to make the sixteen of ::1.
  const std::string v6(15, '\0');
  struct Case {
    const char* name;
    DNSReply reply;
    int type;
    std::vector<std::string> want;
    bool fails;
  };
  // Cutting 6 bytes takes the four of the address and the two of its length field, so the reply
  // itself is broken. A three-byte address in an intact reply costs only its own record.
  const Case cases[] = {
      {"two IPv4 addresses", Reply(ns_t_a, {{ns_t_a, Bytes({127, 0, 0, 1})}, {ns_t_a, Bytes({127, 0, 0, 2})}}), ns_t_a,
       {"127.0.0.1:389", "127.0.0.2:389"}, false},
      {"an IPv6 address", Reply(ns_t_aaaa, {{ns_t_aaaa, v6 + '\x01'}}), ns_t_aaaa, {"[::1]:389"}, false},
      {"no such name", Reply(ns_t_a, {}, ns_r_nxdomain), ns_t_a, {}, false},
      {"an address of the wrong length is left out",
       Reply(ns_t_a, {{ns_t_a, Bytes({127, 0, 1})}, {ns_t_a, Bytes({127, 0, 0, 3})}}), ns_t_a, {"127.0.0.3:389"},
       false},
      {"a reply cut short in its answer", CutShort(Reply(ns_t_a, {{ns_t_a, Bytes({127, 0, 0, 1})}}), 6), ns_t_a, {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is the caller's, as address records carry none; that is why 389 ends each wanted
    // text.
    auto addresses = AddressRecords(c.reply, c.type, 389);
    if (c.fails) {
      ASSERT_FALSE(addresses);
      EXPECT_EQ(addresses.error().Message(), "the DNS reply from 127.0.0.1:53 cannot be read");
      continue;
    }
    ASSERT_TRUE(addresses) << addresses.error().Message();
    EXPECT_THAT(Texts(*addresses), ElementsAreArray(c.want));
  }
}

}  // namespace
}  // namespace krel::net
