#pragma once

#include <string_view>

namespace brivana::server {

// Nesting allowed in JSON from clients: request bodies and signalling messages need a few levels.
inline constexpr int kMaxJsonDepth = 32;

// The parser itself does not bound nesting, and copying or printing a value recurses once a level,
// so a cheap scan refuses deeper text before any of it is parsed.
inline bool nestedTooDeep(std::string_view text, int maxDepth = kMaxJsonDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace brivana::server
