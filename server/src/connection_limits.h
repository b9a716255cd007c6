#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

namespace brivana::server {

// The unit one client is counted by: an IPv4 address, or the /64 an IPv6 host is usually given.
std::string addressKey(const boost::asio::ip::tcp::endpoint& remote);

// Open connections and not-yet-joined WebSockets, in all and per client address. Thread-safe.
class ConnectionTable {
 public:
  enum class Kind { open, unjoined };

  // Counts one more of `kind` for `address` unless that reaches `limit`.
  bool take(Kind kind, const std::string& address, std::size_t limit);
  void release(Kind kind, const std::string& address);
  std::size_t open() const;

 private:
  struct Counts {
    std::size_t open = 0, unjoined = 0;
  };
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, Counts> byAddress_;
};

// One counted connection (or unjoined socket) for as long as it exists; moves from the HTTP session
// to the WebSocket one.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionTable* table, ConnectionTable::Kind kind, std::string address)
      : table_(table), kind_(kind), address_(std::move(address)) {}
  ConnectionSlot(ConnectionSlot&& o) noexcept
      : table_(std::exchange(o.table_, nullptr)), kind_(o.kind_), address_(std::move(o.address_)) {}
  ConnectionSlot& operator=(ConnectionSlot&& o) noexcept {
    if (this != &o) {
      release();
      table_ = std::exchange(o.table_, nullptr);
      kind_ = o.kind_;
      address_ = std::move(o.address_);
    }
    return *this;
  }
  ~ConnectionSlot() { release(); }

  const std::string& address() const { return address_; }
  void release() {
    if (table_) std::exchange(table_, nullptr)->release(kind_, address_);
  }

 private:
  ConnectionTable* table_ = nullptr;
  ConnectionTable::Kind kind_ = ConnectionTable::Kind::open;
  std::string address_;
};

}  // namespace brivana::server
