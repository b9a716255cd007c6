#include "connection_limits.h"

#include <algorithm>

namespace brivana::server {

namespace net = boost::asio;

std::string addressKey(const net::ip::tcp::endpoint& remote) {
  const auto address = remote.address();
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
  }
  return address.to_string();
}

bool ConnectionTable::take(Kind kind, const std::string& address, std::size_t limit) {
  std::lock_guard guard(mutex_);
  auto& counts = byAddress_[address];
  auto& n = kind == Kind::open ? counts.open : counts.unjoined;
  if (n >= limit) {
    if (counts.open == 0 && counts.unjoined == 0) byAddress_.erase(address);
    return false;
  }
  ++n;
  if (kind == Kind::open) ++open_;
  return true;
}

void ConnectionTable::release(Kind kind, const std::string& address) {
  std::lock_guard guard(mutex_);
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return;
  auto& n = kind == Kind::open ? it->second.open : it->second.unjoined;
  if (n > 0) --n;
  if (kind == Kind::open) --open_;
  if (it->second.open == 0 && it->second.unjoined == 0) byAddress_.erase(it);
}

std::size_t ConnectionTable::open() const {
  std::lock_guard guard(mutex_);
  return open_;
}

}  // namespace brivana::server
