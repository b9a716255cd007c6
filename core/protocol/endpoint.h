#pragma once
// The shapes the generated endpoint table is made of: the core builds its backend requests and
// reads their answers from the same rows the server routes by, so path, method and body cannot
// differ between the two.
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace brivana::protocol {

enum class EndpointAuth { None, Bearer };

struct EndpointRow {
  std::string_view path;
  std::string_view method;  // "*" for any
  EndpointAuth auth;
  std::size_t bodyLimit;
  bool hashesPassword;  // runs Argon2id: kept apart from the other work
  bool callsVendor;     // may wait on a vendor: kept apart from the other work
  bool blankBody;       // a blank body reads as an empty object
};

// An endpoint without a request body (a GET), or one whose answer is passed on as a vendor gave it.
struct NoRequest {};
struct RawAnswer {};

template <class... Endpoints>
struct EndpointList {};

// How the server reads one field of a request. Its texts of refusal are the server's own.
enum class CheckedKind { Text, Flag, Number };
// A limit of the server's configuration that caps a text field's length.
enum class CharCap { None, SpeechMaxChars };
// Far above any body limit, and small enough that four bytes a character cannot overflow.
inline constexpr std::size_t kNoCharLimit = std::numeric_limits<std::size_t>::max() / 8;

struct RequestCheck {
  std::string_view name;
  std::size_t offset;  // of the field in its record
  CheckedKind kind;
  bool optional;  // a std::optional member: absent or null leaves it empty
  bool required;  // present, and text not blank
  std::size_t maxChars;
  CharCap cap;
  bool trim;  // white space at either end is dropped
  std::span<const std::string_view> choices;  // text compared lower-cased, and kept so
  double min, max;
  bool large;  // read in place by the handler, not from the parsed document
};

}  // namespace brivana::protocol
