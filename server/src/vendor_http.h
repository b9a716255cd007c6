#pragma once
// Calls from the server to a vendor's API: one request over HTTP or HTTPS (certificate and host name
// checked), bounded in time and in the size of the answer. Runs on the calling worker thread.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brivana::server {

// Set by the HTTP layer once the studio that asked has gone; a call on its behalf stops waiting.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct VendorCall {
  std::string baseUrl;  // "https://api.example.com" or "http://127.0.0.1:PORT" (tests)
  std::string target;   // path and query, starting with "/"
  std::map<std::string, std::string> headers;
  std::string contentType;  // "" sends none (a GET)
  std::string body;
  std::string method = "POST";  // GET, POST, PUT, PATCH or DELETE
  std::chrono::seconds timeout{60};
  std::size_t maxAnswerBytes = 32u << 20;
  CancelFlag cancelled = nullptr;  // none: the call runs to its answer or its timeout
};

struct VendorReply {
  int status = 0;  // 0 when no answer came
  std::string contentType;
  std::string body;
  std::string error;  // why no answer came
  bool cancelled = false;
};

VendorReply callVendor(const VendorCall& call);

// A multipart/form-data body: text fields, then files.
struct FormPart {
  std::string name;
  std::string value;
  std::string fileName;     // empty for a text field
  std::string contentType;  // a file's
};
struct FormBody {
  std::string contentType;  // with its boundary
  std::string body;
};
FormBody multipartForm(const std::vector<FormPart>& parts, const std::string& boundary);

}  // namespace brivana::server
