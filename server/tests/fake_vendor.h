#pragma once
// A vendor's API on loopback for the relay tests: records every request (method, target, headers,
// body) and answers each path with the reply it is set to; a held path keeps the connection open
// until the relay hangs up. It holds nothing to a vendor's contract: the fakes that do are
// web/e2e/support/vendorApis.mjs, run over the vendor call table by vendor_contract_test.cpp.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raw_connection.h"

namespace brivana::loopback {

struct VendorRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // lower-case names
  unsigned version = 0;                        // 11 for HTTP/1.1
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class LoopbackVendor {
 public:
  struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body = "{}";
    std::map<std::string, std::string> headers = {};  // further headers of the answer
  };

  LoopbackVendor() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackVendor() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // The answer to requests whose path (the target without its query) is `path`.
  void reply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // The answer to every other path (at first 200 "{}").
  void replyToOthers(Reply reply) {
    std::lock_guard lock(mutex_);
    others_ = std::move(reply);
  }
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  std::vector<VendorRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool hungUpWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return hungUp_; });
  }
  bool receivedWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !seen_.empty(); });
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::beast::error_code e, boost::asio::ip::tcp::socket socket) {
      if (e) return;
      serve(std::move(socket));
      accept();
    });
  }
  void serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    boost::beast::error_code e;
    http::read(socket, buffer, parser, e);
    if (e) return;
    const auto& request = parser.get();
    VendorRequest seen{std::string(request.method_string()), std::string(request.target()), request.body(), {},
                       request.version()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(field.value());
    }
    const std::string path = seen.target.substr(0, seen.target.find('?'));
    Reply answer;
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(seen));
      const auto it = replies_.find(path);
      answer = it != replies_.end() ? it->second : others_;
      held = held_.count(path) > 0;
      changed_.notify_all();
    }
    if (held) {
      char byte;
      const bool closed = socket.read_some(boost::asio::buffer(&byte, 1), e) == 0 && e;  // waits for the hang-up
      std::lock_guard lock(mutex_);
      hungUp_ = closed;
      changed_.notify_all();
      return;
    }
    http::response<http::string_body> response;
    response.result(static_cast<unsigned>(answer.status));
    response.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = answer.body;
    response.prepare_payload();
    http::write(socket, response, e);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> replies_;
  Reply others_;
  std::set<std::string> held_;
  std::vector<VendorRequest> seen_;
  bool hungUp_ = false;
};

// Sends `message` to the server under test on a connection of its own and hangs up once the relay
// has reached `vendor`, as a studio that goes away mid-call does.
inline void leaveOnceTheVendorIsAsked(LoopbackVendor& vendor, std::uint16_t port, const std::string& message) {
  const int fd = rawConnect(port);
  const bool sent = ::send(fd, message.data(), message.size(), 0) == ssize_t(message.size());
  const bool asked = sent && vendor.receivedWithin(std::chrono::seconds(5));
  ::close(fd);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(asked) << "the relay never reached the vendor";
}

}  // namespace brivana::loopback
