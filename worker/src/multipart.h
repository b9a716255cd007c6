#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivana::worker {

// What one multipart/form-data body may hold; the body's own size is capped where it is read.
struct MultipartLimits {
  std::size_t maxParts = 8;
  std::size_t maxPartHeaderBytes = 4096;
};

struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string_view data;  // into the body that was parsed
};

struct FormParse {
  std::vector<FormPart> parts;
  std::string error;  // set when the body is refused
};

// The boundary from a Content-Type value "multipart/form-data; boundary=…"; none for any other
// type.
std::optional<std::string> multipartBoundary(std::string_view contentType);

FormParse parseMultipart(std::string_view body, std::string_view boundary,
                         const MultipartLimits& limits);

}  // namespace brivana::worker
