// Bytes handed out a piece at a time by whoever receives them: a body still arriving
// over the network, or one held in memory and handed out the same way.
#pragma once

#include <cstddef>

namespace fernhollow::base {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies at most size bytes into `into`: their count, 0 at the end, -1 when the
  // source failed (it tells why itself). May wait for bytes to arrive.
  virtual long read(char* into, std::size_t size) = 0;
  // After read() returned -1: true when the source did not fail but gave up waiting at
  // the deadline it was given; whoever set the deadline tells that.
  virtual bool ranOutOfTime() const { return false; }
};

}  // namespace fernhollow::base
