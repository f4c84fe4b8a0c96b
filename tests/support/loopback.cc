#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"

namespace fernhollow::testing {

LoopbackListener listenOnLoopback() {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname must follow bind, which chooses the port; it overwrites the zero port in address
  // with the chosen one.
  if (listener.fd < 0 ||
      ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, 8) != 0 ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "loopback server: " << std::strerror(errno);
    if (listener.fd >= 0) ::close(listener.fd);
    listener.fd = -1;
    return listener;
  }
  listener.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/c.ini";
  return listener;
}

}  // namespace fernhollow::testing
