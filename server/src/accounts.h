#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "encoding.h"
#include "rate_limiter.h"

namespace brivana::server {

struct SessionInfo {
  std::int64_t userId = 0;
  std::string email;
  std::int64_t expiresAtMs = 0;
};

// Result of sign-up and sign-in: a token on success, else an HTTP status with a user-readable error.
struct AuthResult {
  int status = 200;
  std::string error;
  std::string token;
  SessionInfo session;
  std::int64_t retryAfterMs = 0;
};

struct PasswordCost {
  unsigned long long opsLimit;
  std::size_t memLimit;
  static PasswordCost interactive();
  static PasswordCost minimal();  // for tests: the same algorithm at its lowest cost
};

class AccountStore {
 public:
  static constexpr std::int64_t kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;
  static constexpr int kMaxSessionsPerUser = 20;
  static constexpr std::int64_t kTrustedAddressMs = 30LL * 24 * 3600 * 1000;
  static constexpr int kTrustedAddressesPerUser = 64;
  static constexpr std::size_t kMinPasswordBytes = 8;
  static constexpr std::size_t kMaxPasswordBytes = 1024;
  static constexpr const char* kBadCredentials = "Invalid email or password.";
  static constexpr const char* kSignUpRefused =
      "An account cannot be created with this email address. If you already have one, sign in instead.";

  // `addressKey` hashes the addresses kept for the sign-in limits: the server's own key, so the
  // database alone does not tell where anyone signed in from.
  AccountStore(Database& db, PasswordCost cost, ServerKey addressKey = randomServerKey());

  AuthResult signUp(const std::string& email, const std::string& password, const std::string& client,
                    std::int64_t nowMs);
  AuthResult signIn(const std::string& email, const std::string& password, const std::string& client,
                    std::int64_t nowMs);
  std::optional<SessionInfo> validate(const std::string& token, std::int64_t nowMs);
  bool signOut(const std::string& token);

  // Trimmed and lower-cased; "" when it does not look like an email address.
  static std::string normaliseEmail(const std::string& email);

 private:
  AuthResult issueSession(std::int64_t userId, const std::string& email, std::int64_t nowMs);
  std::string hashPassword(const std::string& password) const;
  std::vector<unsigned char> addressHash(const std::string& client) const;
  // Addresses an account signed in from within `kTrustedAddressMs`, kept in the database so a restart
  // does not forget them; the newest `kTrustedAddressesPerUser` of an account are kept.
  void rememberAddress(std::int64_t userId, const std::string& client, std::int64_t nowMs);
  bool signedInFrom(const std::string& email, const std::string& client, std::int64_t nowMs);

  Database& db_;
  PasswordCost cost_;
  ServerKey addressKey_;
  std::string dummyHash_;  // verified against for unknown emails so timing does not tell them apart
  // Sign-in limits. Wrong passwords count per address and account, so nobody elsewhere can lock the
  // owner out; an account guessed at from many addresses is limited more slowly, except for the
  // addresses it signed in from before.
  RateLimiter signInByClient_{10, 1.0 / 30};     // every attempt from one address
  RateLimiter failuresByPair_{5, 1.0 / 60};      // wrong passwords from one address for one email
  RateLimiter pairCountsForEmail_{1, 1.0 / 3600};  // one address adds to the email's count once an hour
  RateLimiter failuresByEmail_{20, 20.0 / 3600};  // distinct failing addresses for one email
  RateLimiter signUpByClient_{5, 1.0 / 60};
};

}  // namespace brivana::server
