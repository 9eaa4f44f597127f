#pragma once

namespace krel::util {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Raw() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now; the errno of close(2), or 0.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace krel::util
