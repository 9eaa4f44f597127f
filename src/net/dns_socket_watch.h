#pragma once

#include <ares.h>

#include <cstddef>
#include <map>
#include <string>

namespace krel::net {

// What the sockets of one DNS exchange saw. c-ares drops a datagram that is
// not the answer (another ID, another question, no DNS message) without a
// word and reports a socket's failure only as a status; its sockets go
// through the functions below, which count and keep these, so that an
// error can say what came back ("3 replies with the wrong ID, "). One watch
// serves one channel with one query: every datagram that arrives on its UDP
// socket is either the answer to that query or a stray.
struct DNSSocketWatch {
  std::string sent;  // the last question sent over UDP, with the ID c-ares gave it
  std::size_t not_dns = 0;
  std::size_t wrong_id = 0;
  std::size_t other_question = 0;
  int socket_error = 0;   // the last errno of a socket call, other than "try again"
  bool over_tcp = false;  // c-ares went over to TCP (the reply was cut short)
  std::map<ares_socket_t, int> types;  // SOCK_DGRAM or SOCK_STREAM of each socket

  // "3 replies with the wrong ID, 1 datagram that is no DNS reply, " or "".
  std::string StraysText() const;
};

// Plain socket calls (non-blocking, close-on-exec, no SIGPIPE) that keep
// what they see in the DNSSocketWatch given as ares_set_socket_functions's
// user data.
const ares_socket_functions& WatchingSocketFunctions();

}  // namespace krel::net
