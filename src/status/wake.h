#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/context_wait.h"

namespace krel::status {

// An eventfd that turns readable when a context ends or Signal() is called.
// A poll loop waits on it beside its sockets, so the end of the context ends
// the wait at once instead of at the next time-out.
class ContextWake {
 public:
  // `op` and `path` name the socket in the error, as "<op> unix <path>: eventfd: ...".
  static base::Result<std::unique_ptr<ContextWake>> Watch(const base::ContextPtr& ctx, const char* op,
                                                          const std::string& path);
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

  int Fd() const;
  void Signal() const;

 private:
  explicit ContextWake(std::unique_ptr<net::ContextEvent> event) : event_(std::move(event)) {}

  std::unique_ptr<net::ContextEvent> event_;
};

}  // namespace krel::status
