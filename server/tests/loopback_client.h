#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend.h"

namespace brivana::loopback {

// A server on 127.0.0.1 with an ephemeral port and a private data folder, run on its own thread.
class LocalServer {
 public:
  explicit LocalServer(const std::function<void(server::ServerConfig&)>& adjust = {},
                       server::PasswordCost cost = server::PasswordCost::minimal());
  ~LocalServer();
  std::uint16_t port() const { return port_; }
  server::Backend& backend() { return *backend_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

 private:
  std::filesystem::path dataDir_;
  std::unique_ptr<server::Backend> backend_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct HttpReply {
  int status = 0;
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON
  std::map<std::string, std::string> headers;  // lower-case names
  std::string header(const std::string& name) const;
};

using Headers = std::map<std::string, std::string>;

// The "error" text of a JSON answer, or "" when it has none.
std::string errorOf(const HttpReply& reply);

// One request on a fresh connection; a failed connection gives status 0. `from` is a local address to
// connect from (any of 127.0.0.0/8 on Linux), to act as another client.
HttpReply request(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body = "",
                  const Headers& headers = {}, const std::string& from = "");
HttpReply postJson(std::uint16_t port, const std::string& path, const nlohmann::json& body,
                   const std::string& token = "");
HttpReply get(std::uint16_t port, const std::string& path, const std::string& token = "");

// Signs up a fresh account and gives its token.
std::string signUp(std::uint16_t port, const std::string& email, const std::string& password = "correct horse 1");

// A WebSocket client that pumps its own event loop only inside its calls.
class WsClient {
 public:
  // `from` is a local address to connect from (any of 127.0.0.0/8 on Linux), to act as another client.
  explicit WsClient(std::uint16_t port, const std::string& origin = "", const std::string& from = "");
  ~WsClient();
  bool connected() const;
  void send(const std::string& text);
  void sendJson(const nlohmann::json& message) { send(message.dump()); }
  // The next text message, or none when nothing arrives in time or the socket closed.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  std::optional<nlohmann::json> receiveJson(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  bool closed(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivana::loopback
