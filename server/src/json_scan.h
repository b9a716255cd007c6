#pragma once
// A JSON object's top-level members, found in one validating pass without building a document:
// the relay forwards a message's payload as the text it arrived in, so it never needs one.
#include <optional>
#include <string_view>
#include <vector>

namespace brivana::server {

struct JsonMember {
  std::string_view key;    // as written, between its quotes (escapes left in)
  std::string_view value;  // the value's text
};

// The members of `text` when it is one JSON object, strictly as RFC 8259 has it (UTF-8 checked,
// escapes and surrogate pairs checked; a leading byte order mark allowed and anything after a NUL
// byte that follows the object ignored, as the document parser does), at most `maxDepth` levels deep; none otherwise. A repeated key is listed each time.
std::optional<std::vector<JsonMember>> scanJsonObject(std::string_view text, int maxDepth);

// A string value that `scanJsonObject` found in `buffer` (its quotes included), unescaped where it lies:
// the decoded text is never longer than the escaped one, so it overwrites the value's own bytes and no
// copy of a large value is made. The result views `buffer`.
std::string_view unescapeJsonStringInPlace(std::string& buffer, std::string_view value);

}  // namespace brivana::server
