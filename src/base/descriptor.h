// An open descriptor that closes itself, once: moving it hands the descriptor on and
// leaves -1 behind, so exactly one owner ever closes it.
//
// close() is never repeated after EINTR: on Linux the descriptor is gone whatever close
// answers, and a second close could take a number another thread has just been given.
#pragma once

#include <unistd.h>

#include <utility>

namespace fernhollow::base {

class Descriptor {
 public:
  Descriptor() noexcept = default;
  // Takes fd over; -1 (or any negative number) holds nothing.
  explicit Descriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  // The descriptor, or -1; still owned.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it; the caller owns it now.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the one held, if any, and takes fd over. The descriptor already held is kept
  // as it is rather than closed under its new owner.
  void reset(int fd = -1) noexcept {
    if (fd < 0) fd = -1;
    if (fd == fd_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace fernhollow::base
