#pragma once
// Calls from the server to a vendor's API: one request over HTTP or HTTPS (certificate and host name
// checked), bounded in time and in the size of the answer. Runs on the calling worker thread; every
// step (resolving, connecting, the TLS handshake, writing, reading) has a deadline and stops when the
// studio that asked has gone.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brivana::server {

// Set by the HTTP layer once the studio that asked has gone; a call on its behalf stops waiting.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Takes a vendor's answer as it arrives, instead of `VendorReply::body`: the head once, then each
// piece of the body in order. Returning false ends the call (the studio has gone).
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual bool head(int status, const std::string& contentType) = 0;
  virtual bool data(std::string piece) = 0;
};

struct VendorCall {
  std::string baseUrl;  // "https://api.example.com" or "http://127.0.0.1:PORT" (tests)
  std::string target;   // path and query, starting with "/"
  std::map<std::string, std::string> headers;
  std::string contentType;  // "" sends none (a GET)
  std::string body;
  std::string method = "POST";  // GET, POST, PUT, PATCH or DELETE
  std::chrono::seconds timeout{60};  // the whole call
  std::size_t maxAnswerBytes = 32u << 20;
  CancelFlag cancelled = nullptr;  // none: the call runs to its answer or its timeout
  // Resolving and connecting together, and then the TLS handshake, each take at most this (and never
  // more than is left of `timeout`): a vendor that does not answer fails fast rather than at the end.
  std::chrono::milliseconds connectTimeout{10000};
  AnswerSink* sink = nullptr;  // none: the answer is collected in `VendorReply::body`
};

struct VendorReply {
  int status = 0;  // 0 when no answer came
  std::string contentType;
  std::string body;
  std::string error;  // why no answer came
  bool cancelled = false;
};

VendorReply callVendor(const VendorCall& call);

// While one exists, every vendor call made on its thread also stops once `flag` is raised: the HTTP
// layer opens one around each request it hands a worker, so a studio that leaves, or a server that
// stops, ends the calls made for it whichever relay made them.
class CancelScope {
 public:
  explicit CancelScope(CancelFlag flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelFlag previous_;
};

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
