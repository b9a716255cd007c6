#include "encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

namespace brivana::server {

void ensureSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  });
}

std::string base64Encode(const void* data, std::size_t size) {
  ensureSodium();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, variant);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text, std::size_t maxBytes) {
  ensureSodium();
  if (text.size() / 4 * 3 > maxBytes + 3) return std::nullopt;
  const bool padded = !text.empty() && text.back() == '=';
  const int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size() || length > maxBytes)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::size_t base64DecodedSize(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t symbols = text.size() - padding;
  return symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1);
}

std::string randomHex(std::size_t bytes) {
  ensureSodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

ServerKey randomServerKey() {
  ensureSodium();
  ServerKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

ServerKey serverKeyIn(const std::filesystem::path& file) {
  const auto failed = [&](const std::string& what) {
    return std::runtime_error("the server key " + file.string() + " " + what);
  };
  ServerKey key{};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    key = randomServerKey();
    // Made whole under a temporary name, so a crash never leaves half a key to be read later.
    const std::string partial = file.string() + ".part";
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool written = fd >= 0 && ::write(fd, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(partial.c_str(), file.c_str()) != 0) {
      ::unlink(partial.c_str());
      throw failed(std::string("cannot be written: ") + std::strerror(errno));
    }
    return key;
  }
  if (fd < 0) throw failed(std::string("cannot be read: ") + std::strerror(errno));
  unsigned char extra;
  const bool whole = ::read(fd, key.data(), key.size()) == ssize_t(key.size()) && ::read(fd, &extra, 1) == 0;
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  if (!whole) throw failed("does not hold a key of " + std::to_string(key.size()) + " bytes; move it away to make a new one");
  return key;
}

}  // namespace brivana::server
