/*
 * Presents a string already in memory through the FetchedBody interface, each read copying out the
 * next stretch from where the last one stopped.
 */
#include "config/url_fetch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace fernhollow::config {
namespace {

// A body held whole, handed out a buffer at a time.
class HeldBody final : public FetchedBody {
 public:
  explicit HeldBody(std::string body) : body_(std::move(body)) {}

  long read(char* into, std::size_t size) override {
    // Reading 10 bytes with size 4 returns 4, 4, 2, then 0 on every later call.
    const std::size_t n = std::min(size, body_.size() - at_);
    std::memcpy(into, body_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  std::string failureMessage() const override { return {}; }

 private:
  std::string body_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<FetchedBody> heldBody(std::string body) {
  return std::make_unique<HeldBody>(std::move(body));
}

}  // namespace fernhollow::config
