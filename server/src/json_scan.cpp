#include "json_scan.h"

#include <algorithm>
#include <bit>
#include <string>
#include <cstdint>
#include <cstring>

namespace brivana::server {

namespace {

class Scanner {
 public:
  Scanner(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

  std::optional<std::vector<JsonMember>> object() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    space();
    if (peek() != '{') return std::nullopt;
    std::vector<JsonMember> members;
    members.reserve(4);  // a signalling message has three
    ++at_;
    depth_ = 1;
    space();
    if (peek() == '}') {
      ++at_;
    } else {
      for (;;) {
        space();
        const std::size_t keyStart = at_ + 1;
        if (!string()) return std::nullopt;
        const std::string_view key = s_.substr(keyStart, at_ - 1 - keyStart);
        space();
        if (peek() != ':') return std::nullopt;
        ++at_;
        space();
        const std::size_t valueStart = at_;
        if (!value()) return std::nullopt;
        members.push_back({key, s_.substr(valueStart, at_ - valueStart)});
        space();
        if (peek() == ',') {
          ++at_;
          continue;
        }
        if (peek() != '}') return std::nullopt;
        ++at_;
        break;
      }
    }
    space();
    // The document parser reads a NUL byte as the end of its input, and so does this.
    if (at_ != s_.size() && s_[at_] != '\0') return std::nullopt;
    return members;
  }

 private:
  int peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }
  void space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool value() {
    switch (peek()) {
      case '{':
      case '[':
        return container();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container() {
    const char close = peek() == '{' ? '}' : ']';
    const bool isObject = close == '}';
    if (++depth_ > maxDepth_) return false;
    ++at_;
    space();
    if (peek() == close) {
      ++at_;
      --depth_;
      return true;
    }
    for (;;) {
      space();
      if (isObject) {
        if (!string()) return false;
        space();
        if (peek() != ':') return false;
        ++at_;
        space();
      }
      if (!value()) return false;
      space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() != close) return false;
      ++at_;
      --depth_;
      return true;
    }
  }

  bool digits() {
    const std::size_t start = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }
  bool number() {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits after "\u".
  std::optional<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return std::nullopt;
      ++at_;
    }
    return v;
  }

  bool escape() {
    ++at_;  // the backslash
    const int c = peek();
    ++at_;
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u': {
        const auto unit = hex4();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;  // a lone low surrogate
        if (*unit < 0xD800 || *unit > 0xDBFF) return true;
        if (!literal("\\u")) return false;  // a high surrogate needs its low half
        const auto low = hex4();
        return low && *low >= 0xDC00 && *low <= 0xDFFF;
      }
      default:
        return false;
    }
  }

  // One UTF-8 sequence of two to four bytes, well formed (no overlong form, no surrogate, at most
  // U+10FFFF).
  bool multibyte() {
    const int lead = peek();
    int extra;
    int low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    ++at_;
    for (int i = 0; i < extra; ++i) {
      const int c = peek();
      if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF)) return false;
      ++at_;
    }
    return true;
  }

  // Past the plain ASCII of a string (no quote, backslash or control character), sixteen bytes at a time:
  // most of a session description is such runs between its escaped line ends.
  void plainRun() {
    static_assert(std::endian::native == std::endian::little);
    using Bytes = unsigned char __attribute__((vector_size(16)));
    for (; at_ + sizeof(Bytes) <= s_.size(); at_ += sizeof(Bytes)) {
      Bytes v;
      std::memcpy(&v, s_.data() + at_, sizeof v);
      const auto special = (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '\\');
      std::uint64_t halves[2];
      std::memcpy(halves, &special, sizeof halves);
      if (halves[0] | halves[1]) {
        // Straight to the first byte that ends the run: on a little-endian machine, the lowest set byte.
        at_ += std::size_t(halves[0] ? std::countr_zero(halves[0]) / 8 : 8 + std::countr_zero(halves[1]) / 8);
        return;
      }
    }
  }

  bool string() {
    if (peek() != '"') return false;
    ++at_;
    for (;;) {
      plainRun();
      const int c = peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;  // the end, or a control character
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++at_;
      } else if (!multibyte()) {
        return false;
      }
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  int depth_ = 0;
  const int maxDepth_;
};

}  // namespace

std::optional<std::vector<JsonMember>> scanJsonObject(std::string_view text, int maxDepth) {
  return Scanner(text, maxDepth).object();
}

namespace {

unsigned hex4(const char* at) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = at[i];
    value = value * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

char* putUtf8(char* out, unsigned cp) {
  if (cp < 0x80) {
    *out++ = char(cp);
  } else if (cp < 0x800) {
    *out++ = char(0xC0 | (cp >> 6));
    *out++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = char(0xE0 | (cp >> 12));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  } else {
    *out++ = char(0xF0 | (cp >> 18));
    *out++ = char(0x80 | ((cp >> 12) & 0x3F));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

std::string_view unescapeJsonStringInPlace(std::string& buffer, std::string_view value) {
  if (value.size() < 2) return {};
  char* const begin = buffer.data() + (value.data() - buffer.data()) + 1;
  char* const end = begin + value.size() - 2;
  char* out = std::find(begin, end, '\\');
  // Escapes were checked by the scan: each is whole, and a high surrogate has its low half.
  for (const char* in = out; in < end;) {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    const char c = in[1];
    in += 2;
    switch (c) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        unsigned cp = hex4(in);
        in += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(in + 2) - 0xDC00);
          in += 6;
        }
        out = putUtf8(out, cp);
        break;
      }
      default: *out++ = c;  // '"', '\\' and '/'
    }
  }
  return {begin, std::size_t(out - begin)};
}

}  // namespace brivana::server
