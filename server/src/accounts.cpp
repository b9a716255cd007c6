#include "accounts.h"

#include <algorithm>
#include <array>
#include <vector>

#include <sodium.h>

#include "encoding.h"

namespace brivana::server {

namespace {

constexpr std::size_t kTokenBytes = 32;  // 256 bits
constexpr std::size_t kTokenTextLength = 43;  // URL-safe Base64 of 32 bytes without padding

using TokenHash = std::array<unsigned char, crypto_generichash_BYTES>;

TokenHash hashToken(const std::string& token) {
  TokenHash out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return out;
}

bool plausibleToken(const std::string& token) {
  if (token.size() != kTokenTextLength) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string pairKeyOf(const std::string& client, const std::string& emailKey) { return client + "\n" + emailKey; }

AuthResult refusal(int status, std::string error, std::int64_t retryAfterMs = 0) {
  AuthResult r;
  r.status = status;
  r.error = std::move(error);
  r.retryAfterMs = retryAfterMs;
  return r;
}

}  // namespace

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

AccountStore::AccountStore(Database& db, PasswordCost cost, ServerKey addressKey)
    : db_(db), cost_(cost), addressKey_(addressKey) {
  ensureSodium();
  auto guard = db_.lock();
  db_.exec(
      "CREATE TABLE IF NOT EXISTS users ("
      " id INTEGER PRIMARY KEY,"
      " email TEXT NOT NULL UNIQUE,"
      " password_hash TEXT NOT NULL,"
      " created_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS sessions ("
      " token_hash BLOB PRIMARY KEY,"
      " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " created_at INTEGER NOT NULL,"
      " expires_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, created_at);"
      "CREATE TABLE IF NOT EXISTS sign_in_addresses ("
      " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " address_hash BLOB NOT NULL,"
      " last_seen INTEGER NOT NULL,"
      " PRIMARY KEY (user_id, address_hash));");
  guard.unlock();
  dummyHash_ = hashPassword("brivana-unknown-account");
}

std::string AccountStore::hashPassword(const std::string& password) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost_.opsLimit, cost_.memLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

std::vector<unsigned char> AccountStore::addressHash(const std::string& client) const {
  std::vector<unsigned char> out(16);
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(client.data()), client.size(),
                     addressKey_.data(), addressKey_.size());
  return out;
}

void AccountStore::rememberAddress(std::int64_t userId, const std::string& client, std::int64_t nowMs) {
  const auto hash = addressHash(client);
  auto guard = db_.lock();
  Statement(db_,
            "INSERT INTO sign_in_addresses(user_id, address_hash, last_seen) VALUES(?1, ?2, ?3)"
            " ON CONFLICT(user_id, address_hash) DO UPDATE SET last_seen = excluded.last_seen")
      .bind(1, userId)
      .bindBlob(2, hash.data(), hash.size())
      .bind(3, nowMs)
      .run();
  Statement(db_,
            "DELETE FROM sign_in_addresses WHERE user_id = ?1 AND (last_seen <= ?2 OR address_hash NOT IN ("
            " SELECT address_hash FROM sign_in_addresses WHERE user_id = ?1 ORDER BY last_seen DESC LIMIT ?3))")
      .bind(1, userId)
      .bind(2, nowMs - kTrustedAddressMs)
      .bind(3, std::int64_t(kTrustedAddressesPerUser))
      .run();
}

bool AccountStore::signedInFrom(const std::string& email, const std::string& client, std::int64_t nowMs) {
  if (email.empty()) return false;
  const auto hash = addressHash(client);
  auto guard = db_.lock();
  Statement find(db_,
                 "SELECT 1 FROM sign_in_addresses a JOIN users u ON u.id = a.user_id"
                 " WHERE u.email = ?1 AND a.address_hash = ?2 AND a.last_seen > ?3");
  find.bind(1, email).bindBlob(2, hash.data(), hash.size()).bind(3, nowMs - kTrustedAddressMs);
  return find.step();
}

std::string AccountStore::normaliseEmail(const std::string& email) {
  auto begin = email.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  auto end = email.find_last_not_of(" \t\r\n");
  std::string e = email.substr(begin, end - begin + 1);
  if (e.size() < 3 || e.size() > 254) return "";
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  const auto at = e.find('@');
  if (at == 0 || at == std::string::npos || at != e.rfind('@') || at > 64) return "";
  const std::string domain = e.substr(at + 1);
  const auto dot = domain.find('.');
  if (domain.empty() || dot == 0 || dot == std::string::npos || domain.back() == '.') return "";
  for (unsigned char c : e)
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == ',' || c == ';') return "";
  return e;
}

AuthResult AccountStore::issueSession(std::int64_t userId, const std::string& email, std::int64_t nowMs) {
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  std::string token(sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(token.data(), token.size(), raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  token.resize(kTokenTextLength);
  sodium_memzero(raw, sizeof raw);
  const TokenHash hash = hashToken(token);
  const std::int64_t expires = nowMs + kSessionLifetimeMs;

  auto guard = db_.lock();
  Statement(db_, "DELETE FROM sessions WHERE expires_at <= ?1").bind(1, nowMs).run();
  Statement(db_, "INSERT INTO sessions(token_hash, user_id, created_at, expires_at) VALUES(?1, ?2, ?3, ?4)")
      .bindBlob(1, hash.data(), hash.size())
      .bind(2, userId)
      .bind(3, nowMs)
      .bind(4, expires)
      .run();
  // Each sign-in adds a session; the oldest beyond the cap are ended.
  Statement(db_,
            "DELETE FROM sessions WHERE user_id = ?1 AND token_hash NOT IN ("
            " SELECT token_hash FROM sessions WHERE user_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2)")
      .bind(1, userId)
      .bind(2, std::int64_t(kMaxSessionsPerUser))
      .run();

  AuthResult r;
  r.token = std::move(token);
  r.session = {userId, email, expires};
  return r;
}

AuthResult AccountStore::signUp(const std::string& emailText, const std::string& password, const std::string& client,
                                std::int64_t nowMs) {
  std::int64_t retry = 0;
  if (!signUpByClient_.take("c:" + client, nowMs, &retry))
    return refusal(429, "Too many sign-up attempts. Please wait a minute and try again.", retry);
  const std::string email = normaliseEmail(emailText);
  if (email.empty()) return refusal(400, "Enter a valid email address.");
  if (password.size() < kMinPasswordBytes)
    return refusal(400, "Choose a password of at least 8 characters.");
  if (password.size() > kMaxPasswordBytes) return refusal(400, "That password is too long.");

  const std::string hash = hashPassword(password);
  std::int64_t userId = 0;
  {
    auto guard = db_.lock();
    Statement find(db_, "SELECT id FROM users WHERE email = ?1");
    find.bind(1, email);
    if (find.step()) return refusal(409, kSignUpRefused);
    Statement(db_, "INSERT INTO users(email, password_hash, created_at) VALUES(?1, ?2, ?3)")
        .bind(1, email)
        .bind(2, hash)
        .bind(3, nowMs)
        .run();
    userId = db_.lastInsertId();
  }
  rememberAddress(userId, client, nowMs);
  return issueSession(userId, email, nowMs);
}

AuthResult AccountStore::signIn(const std::string& emailText, const std::string& password, const std::string& client,
                                std::int64_t nowMs) {
  const std::string email = normaliseEmail(emailText);
  const std::string emailKey = email.empty() ? emailText.substr(0, 254) : email;
  const std::string pairKey = pairKeyOf(client, emailKey);
  // Unknown and known emails meet the same limits, so a refusal says nothing about the account.
  std::int64_t retry = 0;
  if (!signInByClient_.take(client, nowMs, &retry) || !failuresByPair_.available(pairKey, nowMs, &retry) ||
      (!failuresByEmail_.available(emailKey, nowMs, &retry) && !signedInFrom(email, client, nowMs)))
    return refusal(429, "Too many sign-in attempts. Please wait a few minutes and try again.", retry);
  const auto failed = [&] {
    failuresByPair_.take(pairKey, nowMs);
    if (pairCountsForEmail_.take(pairKey, nowMs)) failuresByEmail_.take(emailKey, nowMs);
    return refusal(401, kBadCredentials);
  };
  if (password.size() > kMaxPasswordBytes) return failed();

  std::int64_t userId = 0;
  std::string stored;
  if (!email.empty()) {
    auto guard = db_.lock();
    Statement find(db_, "SELECT id, password_hash FROM users WHERE email = ?1");
    find.bind(1, email);
    if (find.step()) {
      userId = find.columnInt(0);
      stored = find.columnText(1);
    }
  }
  const bool known = userId != 0;
  const std::string& against = known ? stored : dummyHash_;
  const bool match = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  if (!known || !match) return failed();
  rememberAddress(userId, client, nowMs);

  if (crypto_pwhash_str_needs_rehash(stored.c_str(), cost_.opsLimit, cost_.memLimit) != 0) {
    const std::string fresh = hashPassword(password);
    auto guard = db_.lock();
    Statement(db_, "UPDATE users SET password_hash = ?1 WHERE id = ?2").bind(1, fresh).bind(2, userId).run();
  }
  return issueSession(userId, email, nowMs);
}

std::optional<SessionInfo> AccountStore::validate(const std::string& token, std::int64_t nowMs) {
  if (!plausibleToken(token)) return std::nullopt;
  const TokenHash hash = hashToken(token);
  auto guard = db_.lock();
  Statement find(db_,
                 "SELECT s.token_hash, s.user_id, s.expires_at, u.email FROM sessions s"
                 " JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1");
  find.bindBlob(1, hash.data(), hash.size());
  if (!find.step()) return std::nullopt;
  const auto storedHash = find.columnBlob(0);
  if (storedHash.size() != hash.size() || sodium_memcmp(storedHash.data(), hash.data(), hash.size()) != 0)
    return std::nullopt;
  SessionInfo info{find.columnInt(1), find.columnText(3), find.columnInt(2)};
  if (info.expiresAtMs <= nowMs) return std::nullopt;
  return info;
}

bool AccountStore::signOut(const std::string& token) {
  if (!plausibleToken(token)) return false;
  const TokenHash hash = hashToken(token);
  auto guard = db_.lock();
  Statement del(db_, "DELETE FROM sessions WHERE token_hash = ?1");
  del.bindBlob(1, hash.data(), hash.size());
  del.run();
  return del.changes() > 0;
}

}  // namespace brivana::server
