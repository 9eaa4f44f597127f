#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "util/unique_fd.h"

namespace krel::net {

// The limits of the stages after the request.
struct ReplyLimits {
  // For the client to take the whole reply.
  base::Clock::duration write;
  // For the client to close once it has the reply: closing a socket with
  // unread bytes in it resets the client's end, which would then miss the
  // clean end of the reply.
  base::Clock::duration close_wait;
  // What is read and dropped of what the client sends beyond its request.
  std::size_t drop_limit;
};

// The server's side of a connection that carries one request and its reply,
// moved on by the server's poll loop without ever blocking: read the
// request, write the reply, close the sending side, read and drop what the
// client still sends until it closes, close. Each stage has its own
// deadline; passing it drops the client. What a request is, and what is told
// of a failure, is the subclass's.
class OneRequestConnection {
 public:
  virtual ~OneRequestConnection() = default;
  OneRequestConnection(const OneRequestConnection&) = delete;
  OneRequestConnection& operator=(const OneRequestConnection&) = delete;

  int Fd() const { return fd_.Raw(); }
  // The poll(2) events the current stage waits for.
  short Events() const;
  base::Clock::time_point Deadline() const { return deadline_; }
  // True while the client owes the server something (its request, its
  // close), not while the server is writing to it.
  bool AwaitsClient() const { return stage_ != Stage::kReply; }
  // True while the client has not sent its whole request yet.
  bool AwaitsRequest() const { return stage_ == Stage::kRequest; }

  // Does what the socket allows now (called when poll reported it or its
  // deadline passed); false once the connection is finished.
  bool Advance(base::Clock::time_point now);

 protected:
  enum class Stage { kRequest, kReply, kCloseWait, kDone };

  // `fd` is non-blocking; the request must have come by `request_deadline`.
  OneRequestConnection(util::UniqueFd fd, const ReplyLimits& limits, base::Clock::time_point request_deadline);

  // Reads what the socket has of the request: kRequest while more is to
  // come, StartReply once it is whole, kDone to drop the client.
  virtual Stage ReadRequest(base::Clock::time_point now) = 0;
  // The reply could not be written whole: `err` is the errno of the write
  // that failed, 0 when its time ran out.
  virtual void WriteFailed(int err, std::size_t sent, std::size_t size) = 0;

  // Hands on to the reply; `dropped` bytes the client sent beyond its
  // request count against the drop limit.
  Stage StartReply(std::string reply, std::size_t dropped, base::Clock::time_point now);

  util::UniqueFd fd_;
  const ReplyLimits reply_limits_;
  base::Clock::time_point deadline_;

 private:
  Stage WriteReply(base::Clock::time_point now);
  Stage WaitForClientClose(base::Clock::time_point now);

  Stage stage_ = Stage::kRequest;
  std::string reply_;
  std::size_t sent_ = 0;
  std::size_t dropped_ = 0;
};

// A non-blocking call that found nothing to do yet.
inline bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace krel::net
