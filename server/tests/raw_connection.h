#pragma once
// A bare TCP connection to the server under test, for what `loopback::request` cannot do: a
// request sent in part or with a length it does not keep, a client that hangs up mid-call, one
// that connects from another loopback address.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "loopback_client.h"

namespace brivana::loopback {

// `from` another loopback address acts as another client. Reads give up after 5 s of silence.
inline int rawConnect(std::uint16_t port, const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The request line and headers of a request to the server under test, up to and with the blank
// line: the body, if any, is the caller's to send, and need not be as long as declared.
inline std::string requestHead(const std::string& method, const std::string& path, std::size_t contentLength,
                               const Headers& headers = {}) {
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

}  // namespace brivana::loopback
