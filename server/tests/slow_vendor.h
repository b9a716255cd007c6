#pragma once
// Vendors that misbehave in time, on loopback, each connection served on a thread of its own: one that
// accepts connections and never says a word (a TLS handshake with it never completes, a request never
// gets an answer), one that answers every request late (when released), and one that answers in parts with pauses,
// holding back all but the first until it is released (one that closes meanwhile cuts its answer off).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivana::loopback {

// A listening socket on 127.0.0.1 at a free port, with `backlog` connections queued at most.
inline int loopbackListener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return fd;
}

class SlowVendor {
 public:
  enum class Kind { silent, late, inParts };

  // `late`: every request is answered 200 with `parts` joined, once released (or after `pause`). `inParts`: a chunked 200
  // whose first part goes at once and the others, `pause` apart, once `release` is called (or after 5 s).
  explicit SlowVendor(Kind kind, std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                      std::vector<std::string> parts = {"{}"}, std::string contentType = "application/json")
      : kind_(kind), pause_(pause), parts_(std::move(parts)), contentType_(std::move(contentType)) {
    listener_ = loopbackListener(64, port_);
    acceptor_ = std::thread([this] { acceptAll(); });
  }

  ~SlowVendor() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
      changed_.notify_all();
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : served_) t.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string tlsUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Whether `count` connections have come within `limit`.
  bool connectionsWithin(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
  }
  std::size_t answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  bool lastPartSent() {
    std::lock_guard lock(mutex_);
    return lastPartSent_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void acceptAll() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (closing_) {
        ::close(fd);
        return;
      }
      connections_.push_back(fd);
      ++accepted_;
      changed_.notify_all();
      served_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits for `pause`, or until released; false when the vendor is closing.
  bool wait(std::chrono::milliseconds pause, bool untilReleased) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [&] { return closing_ || (untilReleased && released_); });
    return !closing_;
  }

  void send(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

  void serve(int fd) {
    char buffer[4096];
    if (kind_ != Kind::silent) {
      // The request's head is enough to answer it.
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, std::size_t(n));
      }
    }
    if (kind_ == Kind::late && wait(pause_, true)) {
      std::string body;
      for (const auto& part : parts_) body += part;
      send(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      std::lock_guard lock(mutex_);
      ++answered_;
    }
    if (kind_ == Kind::inParts) {
      send(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nTransfer-Encoding: chunked\r\n\r\n");
      bool whole = true;
      for (std::size_t i = 0; i < parts_.size() && whole; ++i) {
        // A vendor that closes meanwhile leaves its answer cut off.
        whole = i == 0 || wait(i == 1 ? std::chrono::milliseconds(5000) : pause_, i == 1);
        if (!whole) break;
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", parts_[i].size());
        send(fd, size + parts_[i] + "\r\n");
      }
      if (whole) send(fd, "0\r\n\r\n");
      std::lock_guard lock(mutex_);
      lastPartSent_ = whole;
      answered_ += whole;
    }
    // Held until the caller hangs up or the vendor closes.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    std::lock_guard lock(mutex_);
    ::close(fd);
    std::erase(connections_, fd);
  }

  const Kind kind_;
  const std::chrono::milliseconds pause_;
  const std::vector<std::string> parts_;
  const std::string contentType_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> connections_;
  std::vector<std::thread> served_;  // joined only by the destructor, after `closing_`
  std::size_t accepted_ = 0, answered_ = 0;
  bool closing_ = false, released_ = false, lastPartSent_ = false;
};

}  // namespace brivana::loopback
