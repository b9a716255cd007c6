#include "api.h"

#include "backend/provider_flags.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>

#include "encoding.h"
#include "json_limits.h"
#include "json_scan.h"
#include "live_vendors.h"
#include "proxy_target.h"
#include "talking_video/talking_video.h"
#include "vendor_calls.h"
#include "vendor_http.h"

namespace brivana::server {

using nlohmann::json;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t kMaxRefVideoBytes = std::size_t(talking_video::kLimits.maxRefVideoMb) * MiB;
// A video model may take minutes; the studio waits as long as it takes, the relay at most this.
constexpr std::chrono::seconds kVideoVendorTimeout{600};
// The fal client's calls through the proxy are session offers and small JSON answers.
constexpr std::chrono::seconds kFalProxyTimeout{60};
constexpr std::size_t kFalProxyAnswerBytes = 16 * MiB;
constexpr std::size_t kMaxPictureChars = 16 * MiB;
constexpr const char* kVoiceProvider = "Brivana local voice (espeak-ng)";
constexpr const char* kWavMime = "audio/wav";

struct RouteDef {
  const char* path;
  const char* method;  // "*" for any
  std::size_t bodyLimit;
  bool auth;
  bool password = false;  // hashes a password
  bool vendor = false;    // may call a vendor
};

// A talking-video request holds the largest reference clip and portrait in Base64 and a few fields.
constexpr RouteDef kRoutes[] = {
    {"/health", "GET", 0, false},
    {"/api/auth/sign-up", "POST", 16 * KiB, false, true},
    {"/api/auth/sign-in", "POST", 16 * KiB, false, true},
    {"/api/auth/session", "GET", 0, true},
    {"/api/auth/sign-out", "POST", 16 * KiB, true},
    {"/api/voices/preview", "POST", 64 * KiB, true, false, true},
    {"/api/translate/speech", "POST", 64 * KiB, true, false, true},
    {"/api/voices/register", "POST", 28 * MiB, true, false, true},
    {"/api/talking-video/generate", "POST", 40 * MiB + 64 * KiB, true, false, true},
    {"/api/personalive/session", "GET", 0, true},
    {"/api/decart/token", "POST", 64 * KiB, true, false, true},
    {"/api/simli/token", "POST", 64 * KiB, true, false, true},
    {"/api/fal/realtime-token", "POST", 64 * KiB, true, false, true},
    {"/api/fal/describe-avatar", "POST", 16 * MiB, true, false, true},
    {"/api/fal/eden-anchor", "POST", 16 * MiB, true, false, true},
    {"/api/fal/proxy", "*", 16 * MiB, true, false, true},
    {"/api/voice/speech-to-speech", "POST", 8 * MiB, true, false, true},
};

std::size_t utf8Length(std::string_view s) {
  return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The length in bytes of a blank character at `at`, else 0: ASCII white space and control characters,
// and Unicode's spaces, so a field of only such characters counts as empty.
std::size_t blankAt(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c <= 0x20 || c == 0x7f) return 1;
  auto byte = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  if (c == 0xC2 && byte(1) == 0xA0) return 2;                                   // no-break space
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;                // ogham space
  if (c == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8B || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF))
    return 3;                                                                   // U+2000..200B, 2028, 2029, 202F
  if (c == 0xE2 && byte(1) == 0x81 && (byte(2) == 0x9F || byte(2) == 0xA0)) return 3;  // U+205F, U+2060
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;                // ideographic space
  if (c == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;                // byte order mark
  return 0;
}

std::string_view trimmed(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  for (std::size_t n; begin < end && (n = blankAt(s, begin)) > 0;) begin += n;
  while (end > begin) {
    std::size_t last = end - 1;
    while (last > begin && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    const std::size_t n = blankAt(s, last);
    if (n == 0 || last + n != end) break;
    end = last;
  }
  return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) { return std::string(trimmed(s)); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

std::optional<json> parseObject(const std::string& body, ApiResponse& error) {
  if (trim(body).empty()) {
    error = errorResponse(400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  if (nestedTooDeep(body)) {
    error = errorResponse(400, "The request body is nested too deeply.");
    return std::nullopt;
  }
  auto doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    error = errorResponse(400, "The request body is not valid JSON.");
    return std::nullopt;
  }
  if (!doc.is_object()) {
    error = errorResponse(400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  return doc;
}

// Reads fields of a request object; the first problem found is kept as a 400 answer.
// ElevenLabs' own stock voice, when the studio names none.
constexpr const char* kDefaultElevenVoice = "pNInz6obpgDQGcFmaJgB";

// A vendor's voice id goes into a URL path: letters, digits, "_" and "-" only.
bool safeVendorId(const std::string& id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// What the studio is told when a vendor call fails: the vendor's status, never its body (which may
// echo what was sent).
std::string vendorFailure(const std::string& what, const VendorReply& reply) {
  if (reply.status == 0) return what + " could not reach the vendor.";
  return what + " failed (" + std::to_string(reply.status) + ").";
}

// A vendor call without a usable answer, as the studio hears of it; none when the vendor answered 2xx.
std::optional<ApiResponse> vendorRefusal(const std::string& what, const VendorReply& reply) {
  if (reply.cancelled) return errorResponse(503, "The request was cancelled.");
  if (reply.status >= 200 && reply.status < 300) return std::nullopt;
  if (reply.status == 0) std::fprintf(stderr, "%s: vendor unreachable: %s\n", what.c_str(), reply.error.c_str());
  return errorResponse(502, vendorFailure(what, reply));
}

// The audio type the studio is told, from a fixed list: a vendor's Content-Type is never passed on as
// it came (it may carry anything, the key included).
std::string audioTypeOf(const VendorReply& reply) {
  static constexpr const char* kKnown[] = {"audio/mpeg", "audio/wav", "audio/x-wav", "audio/wave", "audio/ogg",
                                           "audio/webm", "audio/mp4", "audio/aac", "audio/flac", "audio/opus"};
  const std::string type = lower(trim(reply.contentType.substr(0, reply.contentType.find(';'))));
  for (const char* known : kKnown)
    if (type == known) return known;
  return "audio/mpeg";
}

nlohmann::json answerOf(const VendorReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }

bool isPictureDataUrl(std::string_view s) {
  return startsWithNoCase(s, "data:image/") && s.find(";base64,") != std::string::npos;
}

// A header value fit to send on: printable ASCII of a sensible length.
bool plainHeaderValue(const std::string& value) {
  return !value.empty() && value.size() <= 256 &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

class Fields {
 public:
  explicit Fields(const json& object) : object_(object) {}

  std::string text(const char* key, std::size_t maxChars, bool required = false) {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::string(checked(key, std::nullopt, maxChars, required));
    if (!it->is_string()) {
      notAString(key);
      return "";
    }
    return std::string(checked(key, it->get_ref<const std::string&>(), maxChars, required));
  }

  // The checks of `text` on a string read apart from the object; none stands for absent or null.
  std::string_view checked(const char* key, std::optional<std::string_view> value, std::size_t maxChars, bool required) {
    if (!value) {
      if (required) fail(400, std::string("Missing field \"") + key + "\".");
      return {};
    }
    if (value->size() > maxChars * 4 || utf8Length(*value) > maxChars) {
      fail(413, std::string("Field \"") + key + "\" is longer than " + std::to_string(maxChars) + " characters.");
      return {};
    }
    if (required && trimmed(*value).empty()) fail(400, std::string("Field \"") + key + "\" must not be empty.");
    return *value;
  }

  void notAString(const char* key) { fail(400, std::string("Field \"") + key + "\" must be a string."); }

  bool flag(const char* key, bool fallback) {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) {
      fail(400, std::string("Field \"") + key + "\" must be true or false.");
      return fallback;
    }
    return it->get<bool>();
  }

  double number(const char* key, double fallback, double min, double max) {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return fallback;
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < min || it->get<double>() > max) {
      fail(400, std::string("Field \"") + key + "\" must be a number from " + std::to_string(int(min)) + " to " +
                    std::to_string(int(max)) + ".");
      return fallback;
    }
    return it->get<double>();
  }

  std::string gender() {
    std::string g = lower(trim(text("gender", 16)));
    if (!g.empty() && g != "female" && g != "male") fail(400, "Field \"gender\" must be \"female\" or \"male\".");
    return g;
  }

  void fail(int status, std::string message) {
    if (!error_) error_ = errorResponse(status, message);
  }
  bool ok() const { return !error_; }
  ApiResponse error() const { return *error_; }

 private:
  const json& object_;
  std::optional<ApiResponse> error_;
};

bool sameLanguage(const std::string& a, const std::string& b) {
  const std::string x = lower(trim(a)), y = lower(trim(b));
  return x.empty() || y.empty() || x == y;
}

double roundMs(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace

ApiResponse errorResponse(int status, const std::string& message) {
  ApiResponse r;
  r.status = status;
  r.body = json{{"error", message}};
  return r;
}

Api::Api(const ServerConfig& config, AccountStore& accounts, VoiceStore& voices, Synthesizer& speech, Clock clock)
    : config_(config), accounts_(accounts), voices_(voices), speech_(speech), clock_(std::move(clock)) {}

RouteInfo Api::route(const std::string& method, const std::string& path) const {
  RouteInfo info;
  for (const auto& r : kRoutes) {
    if (path != r.path) continue;
    info.known = true;
    info.allow = r.method;
    if (std::string(r.method) == "*" || method == r.method) {
      info.methodAllowed = true;
      info.bodyLimit = r.bodyLimit;
      info.needsAuth = r.auth;
      info.hashesPassword = r.password;
      info.callsVendor = r.vendor;
    }
  }
  return info;
}

std::string Api::bearerToken(const std::string& authorization) {
  if (authorization.size() < 7 || lower(authorization.substr(0, 7)) != "bearer ") return "";
  return trim(authorization.substr(7));
}

std::optional<SessionInfo> Api::authenticate(const std::string& token) {
  if (token.empty()) return std::nullopt;
  return accounts_.validate(token, clock_());
}

ApiResponse Api::unauthorized(bool tokenGiven) {
  auto r = errorResponse(401, tokenGiven ? "Your Brivana session has expired. Please sign in again."
                                         : "Sign in to your Brivana account first.");
  r.headers.emplace_back("WWW-Authenticate", "Bearer");
  return r;
}

json Api::providers() const {
  json flags = json::object();
  for (const auto& f : brivana::backend::providerFlagFields())
    flags[f.name] = f.byVendorKey ? config_.vendorEnabled(f.name) : !config_.gpuWorkerUrl.empty();
  if (!config_.falLiveModel.empty()) flags["falLiveModel"] = config_.falLiveModel;
  return flags;
}

json Api::sessionBody(const SessionInfo& s, const std::string* token) const {
  json body = json::object();
  if (token) body["token"] = *token;
  body["providers"] = providers();
  if (!config_.falLiveModel.empty()) body["falLiveModel"] = config_.falLiveModel;
  body["email"] = s.email;
  body["expiresAt"] = s.expiresAtMs;
  return body;
}

ApiResponse Api::handle(ApiRequest request) {
  const RouteInfo info = route(request.method, request.path);
  if (!info.known) return errorResponse(404, "Not found.");
  if (!info.methodAllowed) {
    auto r = errorResponse(405, "Method not allowed.");
    r.headers.emplace_back("Allow", info.allow);
    return r;
  }
  try {
    ApiRequest& r = request;
    if (info.needsAuth) {
      if (!r.session) r.session = authenticate(r.bearerToken);
      if (!r.session) return unauthorized(!r.bearerToken.empty());
    }
    const std::string& p = r.path;
    if (p == "/health") return health();
    if (p == "/api/auth/sign-up") return signUp(r);
    if (p == "/api/auth/sign-in") return signIn(r);
    if (p == "/api/auth/session") return session(r);
    if (p == "/api/auth/sign-out") return signOut(r);
    if (p == "/api/voices/preview") return voicePreview(r);
    if (p == "/api/translate/speech") return translateSpeech(r);
    if (p == "/api/voices/register") return registerVoice(r);
    if (p == "/api/talking-video/generate") return talkingVideo(r);
    if (p == "/api/personalive/session") return personaliveSession(r);
    if (p == "/api/decart/token") return decartToken(r);
    if (p == "/api/simli/token") return simliToken(r);
    if (p == "/api/fal/realtime-token") return falRealtimeToken(r);
    if (p == "/api/fal/describe-avatar") return falDescribeAvatar(r);
    if (p == "/api/fal/eden-anchor") return falEdenAnchor(r);
    if (p == "/api/fal/proxy") return falProxy(r);
    if (p == "/api/voice/speech-to-speech") return speechToSpeech(r);
    return errorResponse(404, "Not found.");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brivana-server: %s failed: %s\n", request.path.c_str(), e.what());
    return errorResponse(500, "The server hit an internal error. Please try again.");
  }
}

ApiResponse Api::health() const {
  ApiResponse r;
  // signUp tells the studio whether to offer "Create account".
  r.body = json{{"ok", true},
                {"version", kServerVersion},
                {"service", "brivana-server"},
                {"signUp", config_.signUpOpen()}};
  return r;
}

ApiResponse Api::signUp(const ApiRequest& r) {
  if (!config_.signUpOpen()) return errorResponse(403, "Sign-up is closed on this server. Ask its operator for an account.");
  return authenticate(r, &AccountStore::signUp);
}

ApiResponse Api::signIn(const ApiRequest& r) { return authenticate(r, &AccountStore::signIn); }

ApiResponse Api::authenticate(const ApiRequest& r, Authenticate operation) {
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  const std::string email = f.text("email", 320, true);
  const std::string password = f.text("password", AccountStore::kMaxPasswordBytes, true);
  if (!f.ok()) return f.error();
  const AuthResult result = (accounts_.*operation)(email, password, r.client, clock_());
  if (result.status != 200) {
    auto refused = errorResponse(result.status, result.error);
    if (result.status == 429)
      refused.headers.emplace_back("Retry-After", std::to_string((result.retryAfterMs + 999) / 1000));
    return refused;
  }
  ApiResponse ok;
  ok.body = sessionBody(result.session, &result.token);
  return ok;
}

ApiResponse Api::session(const ApiRequest& r) {
  ApiResponse ok;
  ok.body = sessionBody(*r.session, nullptr);
  return ok;
}

ApiResponse Api::signOut(const ApiRequest& r) {
  accounts_.signOut(r.bearerToken);
  ApiResponse ok;
  ok.body = json{{"ok", true}};
  return ok;
}

// Synthesis failures (no espeak-ng data) answer 503 rather than 500: the server itself is fine.
std::optional<Speech> Api::synthesise(const std::string& text, const VoiceSpec& voice, ApiResponse& error) {
  std::optional<Speech> speech;
  try {
    speech = speech_.synthesize(text, voice, config_.speechMaxSeconds);
  } catch (const std::exception&) {
    error = errorResponse(503, "Speech synthesis is unavailable on this server.");
    return std::nullopt;
  }
  if (speech->cutShort) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", config_.speechMaxSeconds);
    error = errorResponse(413, std::string("The text would take longer than ") + seconds +
                                   " seconds to speak. Shorten it and try again.");
    return std::nullopt;
  }
  return speech;
}

ApiResponse Api::voicePreview(const ApiRequest& r) {
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  const std::string cartesia = trim(f.text("cartesiaVoiceId", 128));
  const std::string eleven = trim(f.text("elevenVoiceId", 128));
  const std::string accent = lower(trim(f.text("accentSearch", 64)));
  const std::string gender = f.gender();
  const std::string text = trim(f.text("text", std::min<std::size_t>(500, config_.speechMaxChars), true));
  if (!f.ok()) return f.error();

  if (auto spoken = vendorSpeech(text, cartesia, eleven); spoken.used) {
    if (spoken.error) return *spoken.error;
    ApiResponse ok;
    ok.body = json{{"audioBase64", base64Encode(spoken.audio.data(), spoken.audio.size())},
                   {"audioMimeType", spoken.mimeType},
                   {"voiceProvider", spoken.provider}};
    return ok;
  }
  const VoiceSpec voice = chooseVoice({cartesia.empty() ? eleven : cartesia, accent, gender});
  const std::string key = voice.cacheKey() + "\n" + text;
  auto entry = previews_.get(key);
  if (!entry) {
    auto speech = synthesise(text, voice, error);
    if (!speech) return error;
    const std::string wav = encodeWav(speech->samples, speech->sampleRate);
    auto fresh = std::make_shared<PreviewCache::Entry>();
    fresh->audioBase64 = base64Encode(wav.data(), wav.size());
    fresh->durationSec = roundMs(speech->seconds());
    previews_.put(key, fresh);
    entry = fresh;
  }
  ApiResponse ok;
  ok.body = json{{"audioBase64", entry->audioBase64},
                 {"audioMimeType", kWavMime},
                 {"durationSec", entry->durationSec},
                 {"voiceProvider", kVoiceProvider}};
  return ok;
}

ApiResponse Api::translationRefusal() const {
  if (config_.vendorEnabled("openai") || config_.vendorEnabled("gemini"))
    return errorResponse(501, "Translation relay is not available on this server yet.");
  return errorResponse(503, "Translation is not enabled on this server.");
}

ApiResponse Api::translateSpeech(const ApiRequest& r) {
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  const std::string text = trim(f.text("text", config_.speechMaxChars, true));
  const std::string sourceLang = trim(f.text("sourceLang", 64));
  const std::string targetLang = trim(f.text("targetLang", 64));
  const bool skipTranslation = f.flag("skipTranslation", false);
  const std::string voiceId = trim(f.text("voiceId", 64));
  const std::string cartesia = trim(f.text("cartesiaVoiceId", 128));
  const bool speak = f.flag("speak", true);
  if (!f.ok()) return f.error();
  if (!skipTranslation && !sameLanguage(sourceLang, targetLang)) return translationRefusal();

  VoiceRequest want{cartesia, "", ""};
  if (!voiceId.empty()) {
    if (!voices_.find(r.session->userId, voiceId)) return errorResponse(404, "Unknown voice \"" + voiceId + "\".");
    want.voiceKey = voiceId;
  }

  ApiResponse ok;
  ok.body = json{{"translatedText", text},
                 {"sourceText", text},
                 {"sourceLang", sourceLang.empty() ? "English" : sourceLang},
                 {"targetLang", targetLang.empty() ? "English" : targetLang},
                 {"voiceProvider", kVoiceProvider}};
  auto spoken = voiceId.empty() ? vendorSpeech(text, cartesia, "") : VendorSpeech{};
  if (speak && spoken.used) {
    if (spoken.error) return *spoken.error;
    ok.body["audioBase64"] = base64Encode(spoken.audio.data(), spoken.audio.size());
    ok.body["audioMimeType"] = spoken.mimeType;
    ok.body["voiceProvider"] = spoken.provider;
  } else if (speak) {
    auto speech = synthesise(text, chooseVoice(want), error);
    if (!speech) return error;
    const std::string wav = encodeWav(speech->samples, speech->sampleRate);
    ok.body["audioBase64"] = base64Encode(wav.data(), wav.size());
    ok.body["audioMimeType"] = kWavMime;
    ok.body["durationSec"] = roundMs(speech->seconds());
  }
  return ok;
}

ApiResponse Api::registerVoice(const ApiRequest& r) {
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  const std::string name = trim(f.text("name", 200, true));
  std::string mimeType = trim(f.text("mimeType", 100));
  const double duration = f.number("durationSec", 0, 0, 3600);
  const std::string audio = f.text("audioBase64", VoiceStore::kMaxClipBytes / 3 * 4 + 8, true);
  if (!f.ok()) return f.error();
  if (mimeType.empty()) mimeType = kWavMime;

  if (base64DecodedSize(audio) > VoiceStore::kMaxClipBytes) return errorResponse(413, "The voice clip is larger than 20 MB.");
  const auto bytes = base64Decode(audio, VoiceStore::kMaxClipBytes);
  if (!bytes) return errorResponse(400, "Field \"audioBase64\" is not valid Base64.");
  const auto result = voices_.add(r.session->userId, name, mimeType, duration, *bytes, clock_());
  if (result.status != 200) return errorResponse(result.status, result.error);
  ApiResponse ok;
  ok.body = json{{"voiceId", result.voice.id}, {"name", result.voice.name}, {"durationSec", result.voice.durationSec}};
  // Without a key the clip stays stored, for a clone once one is configured.
  if (config_.vendorEnabled("elevenlabs")) {
    const auto form = multipartForm({{"name", name, "", ""},
                                     {"files", std::string(bytes->begin(), bytes->end()),
                                      "voice." + VoiceStore::extensionFor(mimeType).value_or("wav"), mimeType}},
                                    "brivana-" + randomHex(12));
    auto call = prepareVendorCall(VendorCallId::ElevenLabsAddVoice, config_.vendorBaseUrl("elevenlabs"),
                                  config_.vendorKey("elevenlabs"));
    call.contentType = form.contentType;
    call.body = form.body;
    const auto reply = callVendor(call);
    const auto answer = json::parse(reply.body, nullptr, false);
    if (reply.status >= 200 && reply.status < 300 && answer.is_object() && answer.contains("voice_id") &&
        answer["voice_id"].is_string() && safeVendorId(answer["voice_id"].get<std::string>())) {
      ok.body["elevenVoiceId"] = answer["voice_id"];
    } else {
      ok.body["warning"] = vendorFailure("ElevenLabs voice cloning", reply);
    }
  }
  return ok;
}

Api::VendorSpeech Api::vendorSpeech(const std::string& text, const std::string& cartesiaVoiceId,
                                    const std::string& elevenVoiceId) const {
  VendorSpeech spoken;
  VendorReply reply;
  std::string what;
  if (!elevenVoiceId.empty() && config_.vendorEnabled("elevenlabs") && safeVendorId(elevenVoiceId)) {
    what = "ElevenLabs speech";
    spoken.provider = "elevenlabs";
    auto call = prepareVendorCall(VendorCallId::ElevenLabsSpeech, config_.vendorBaseUrl("elevenlabs"),
                                  config_.vendorKey("elevenlabs"), {elevenVoiceId});
    call.body = json{{"text", text}, {"model_id", "eleven_multilingual_v2"}}.dump();
    reply = callVendor(call);
  } else if (!cartesiaVoiceId.empty() && config_.vendorEnabled("cartesia")) {
    what = "Cartesia speech";
    spoken.provider = "cartesia";
    auto call = prepareVendorCall(VendorCallId::CartesiaSpeech, config_.vendorBaseUrl("cartesia"),
                                  config_.vendorKey("cartesia"));
    call.body = json{{"model_id", "sonic-2"},
                     {"transcript", text},
                     {"voice", {{"mode", "id"}, {"id", cartesiaVoiceId}}},
                     {"output_format", {{"container", "mp3"}, {"sample_rate", 44100}, {"bit_rate", 128000}}},
                     {"language", "en"}}
                    .dump();
    reply = callVendor(call);
  } else {
    return spoken;
  }
  spoken.used = true;
  if (reply.status < 200 || reply.status >= 300 || reply.body.empty()) {
    spoken.error = errorResponse(502, vendorFailure(what, reply));
    return spoken;
  }
  spoken.audio = std::move(reply.body);
  spoken.mimeType = audioTypeOf(reply);
  return spoken;
}

ApiResponse Api::speechToSpeech(const ApiRequest& r) {
  if (!config_.vendorEnabled("elevenlabs")) return notEnabled("ElevenLabs speech-to-speech");
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  constexpr std::size_t kMaxPhraseBytes = 6 * MiB;
  const std::string audio = f.text("audioBase64", kMaxPhraseBytes / 3 * 4 + 8, true);
  std::string mimeType = trim(f.text("audioMimeType", 100));
  std::string voiceId = trim(f.text("voiceId", 64));
  f.text("accentSearch", 64);
  f.gender();
  if (!f.ok()) return f.error();
  const auto bytes = base64Decode(audio, kMaxPhraseBytes);
  if (!bytes) return errorResponse(400, "Field \"audioBase64\" is not valid Base64.");
  if (!VoiceStore::looksLikeAudio(*bytes)) return errorResponse(415, "The phrase is not an audio file.");
  if (voiceId.empty()) voiceId = kDefaultElevenVoice;
  if (!safeVendorId(voiceId)) return errorResponse(400, "Field \"voiceId\" is not a voice id.");
  if (mimeType.empty()) mimeType = "audio/webm";

  const auto form = multipartForm({{"model_id", "eleven_multilingual_sts_v2", "", ""},
                                   {"audio", std::string(bytes->begin(), bytes->end()),
                                    "phrase." + VoiceStore::extensionFor(mimeType).value_or("wav"), mimeType}},
                                  "brivana-" + randomHex(12));
  auto call = prepareVendorCall(VendorCallId::ElevenLabsSpeechToSpeech, config_.vendorBaseUrl("elevenlabs"),
                                config_.vendorKey("elevenlabs"), {voiceId});
  call.contentType = form.contentType;
  call.body = form.body;
  const auto reply = callVendor(call);
  if (reply.status < 200 || reply.status >= 300 || reply.body.empty())
    return errorResponse(502, vendorFailure("ElevenLabs speech-to-speech", reply));
  ApiResponse ok;
  ok.body = json{{"audioBase64", base64Encode(reply.body.data(), reply.body.size())},
                 {"audioMimeType", audioTypeOf(reply)},
                 {"voiceProvider", "elevenlabs"}};
  return ok;
}

// A request holds the portrait and the reference clip in Base64, up to 40 MiB. Its two large strings are
// read where they lie in the body (unescaped in place) rather than copied into a document, the
// model's input is written once from them, and the body is let go before the model is called.
ApiResponse Api::talkingVideo(ApiRequest& r) {
  std::string body = std::move(r.body);
  const auto members = scanJsonObject(body, kMaxJsonDepth);
  if (!members) {
    ApiResponse error = errorResponse(400, "The request body is not valid JSON.");
    parseObject(body, error);
    return error;
  }
  constexpr std::size_t kMaxSmallMember = 1 * MiB;
  json small = json::object();
  std::optional<std::string_view> imageValue, referenceValue;  // as written, quotes included
  for (const auto& member : *members) {
    const std::string key = member.key.find('\\') == std::string_view::npos
                                ? std::string(member.key)
                                : json::parse("\"" + std::string(member.key) + "\"").get<std::string>();
    // A repeated member counts as its last, as in a parsed document.
    if (key == "imageDataUrl") imageValue = member.value;
    else if (key == "referenceVideoDataUrl") referenceValue = member.value;
    else if (member.value.size() > kMaxSmallMember) return errorResponse(413, "Field \"" + key + "\" is too large.");
    else small[key] = json::parse(member.value);
  }
  Fields f(small);
  const auto largeText = [&](const char* key, std::optional<std::string_view> value, std::size_t maxChars,
                             bool required) -> std::string_view {
    if (value == "null") value.reset();
    if (value && value->front() != '"') {
      f.notAString(key);
      return {};
    }
    return f.checked(key, value ? std::optional(unescapeJsonStringInPlace(body, *value)) : std::nullopt, maxChars,
                     required);
  };
  const std::string_view image = largeText("imageDataUrl", imageValue, 16 * MiB, true);
  const std::string_view reference = largeText("referenceVideoDataUrl", referenceValue, 26 * MiB, false);
  const std::string script = trim(f.text("scriptText", config_.speechMaxChars, true));
  const std::string modelId = trim(f.text("modelId", 200));
  const std::string aspectRatio = trim(f.text("aspectRatio", 16));
  f.text("styleTheme", 64);
  f.text("motionIntensity", 32);
  const double clipSeconds = f.number("durationSec", 5, 0, 600);
  const bool translateFirst = f.flag("translateFirst", false);
  const std::string sourceLang = trim(f.text("sourceLang", 64));
  const std::string targetLang = trim(f.text("targetLang", 64));
  const std::string voiceId = trim(f.text("voiceId", 64));
  const std::string cartesia = trim(f.text("cartesiaVoiceId", 128));
  if (!f.ok()) return f.error();

  if (!isPictureDataUrl(image)) return errorResponse(400, "Field \"imageDataUrl\" must be a picture data URL.");
  if (!reference.empty()) {
    const auto comma = reference.find(";base64,");
    if (!startsWithNoCase(reference, "data:video/") || comma == std::string::npos)
      return errorResponse(400, "Field \"referenceVideoDataUrl\" must be a video data URL.");
    if (base64DecodedSize(reference.substr(comma + 8)) > kMaxRefVideoBytes)
      return errorResponse(413, "The reference video is larger than 18 MB.");
  }
  if (translateFirst && !sameLanguage(sourceLang, targetLang)) return translationRefusal();

  VoiceRequest want{cartesia, "", ""};
  if (!voiceId.empty()) {
    if (!voices_.find(r.session->userId, voiceId)) return errorResponse(404, "Unknown voice \"" + voiceId + "\".");
    want.voiceKey = voiceId;
  }
  ApiResponse error;
  auto speech = synthesise(script, chooseVoice(want), error);
  if (!speech) return error;
  const std::string wav = encodeWav(speech->samples, speech->sampleRate);

  std::string audioBase64 = base64Encode(wav.data(), wav.size());

  ApiResponse ok;
  ok.body = json{{"mode", "studio-preview"},
                 {"model", modelId},
                 {"sourceText", script},
                 {"spokenText", script},
                 {"voiceProvider", kVoiceProvider},
                 {"audioMimeType", kWavMime},
                 {"durationSec", roundMs(speech->seconds())},
                 {"usedReferenceVideo", false}};
  if (config_.vendorEnabled("fal") && videoVendor_) {
    if (!talking_video::inCatalogue(modelId)) return errorResponse(400, "Unknown video model \"" + modelId + "\".");
    const auto& model = talking_video::findModel(modelId);
    const std::string audioDataUrl = std::string("data:") + kWavMime + ";base64," + audioBase64;
    const VideoJob job{modelId,      std::string(protocol::toString(model.mode)),
                       image,        reference,
                       audioDataUrl, script,
                       aspectRatio,  clipSeconds >= 10 ? 10 : 5};
    std::string input = vendorInput(job);
    const bool usedReference = !reference.empty();
    std::string().swap(body);  // `image` and `reference` are gone with it
    auto video = relayVideo(modelId, std::move(input), r.cancelled);
    if (!video.url) return video.refusal;
    ok.body["mode"] = "cloud-fal";
    ok.body["videoUrl"] = *video.url;
    ok.body["usedReferenceVideo"] = usedReference;
    if (model.mode != talking_video::TalkingVideoMode::LipSync) ok.body["durationSec"] = job.durationSec;
  }
  ok.body["audioBase64"] = std::move(audioBase64);
  return ok;
}

// The model makes the video in one call held open until it is done; a studio that leaves first
// takes the call with it.
Api::RelayedVideo Api::relayVideo(const std::string& modelId, std::string input, const CancelFlag& cancelled) {
  std::string base = config_.videoVendorUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto reply = videoVendor_->post(base, modelId, config_.vendorKeys.at("fal"), std::move(input),
                                        kVideoVendorTimeout, cancelled);
  if (reply.cancelled) return {std::nullopt, errorResponse(503, "The request was cancelled.")};
  if (reply.status == 0) {
    std::fprintf(stderr, "video vendor unreachable: %s\n", reply.error.c_str());
    return {std::nullopt, errorResponse(502, "The video service could not be reached. Try again later.")};
  }
  const auto answer = json::parse(reply.body, nullptr, false);
  // The vendor's own words stay here: they may echo the key or the request.
  if (reply.status < 200 || reply.status >= 300)
    return {std::nullopt, errorResponse(502, "The video service refused the clip (" + std::to_string(reply.status) + ").")};
  auto url = vendorVideoUrl(answer);
  if (!url) return {std::nullopt, errorResponse(502, "The video service answered without a video.")};
  return {std::move(url), {}};
}

ApiResponse Api::personaliveSession(const ApiRequest&) {
  if (config_.gpuWorkerUrl.empty()) return errorResponse(503, "The GPU worker is not enabled on this server.");
  ApiResponse ok;
  ok.body = json{{"baseUrl", config_.gpuWorkerUrl}};
  // Only a signed-in studio reaches this, so only it learns what the worker asks for.
  if (!config_.gpuWorkerToken.empty()) ok.body["workerToken"] = config_.gpuWorkerToken;
  return ok;
}

ApiResponse Api::notEnabled(const std::string& label) {
  return errorResponse(503, label + " is not enabled on this server.");
}

std::string ApiRequest::header(const std::string& lowerCaseName) const {
  const auto it = headers.find(lowerCaseName);
  return it == headers.end() ? "" : it->second;
}

// The live engines' credentials are minted per request with the server's key, handed to the studio
// and forgotten: neither they nor the keys are logged.
ApiResponse Api::decartToken(const ApiRequest& r) {
  if (!config_.vendorEnabled("decart")) return notEnabled("Decart");
  // The model being connected; a studio that names none gets a key for any model.
  std::string model;
  if (!trim(r.body).empty()) {
    ApiResponse error;
    auto doc = parseObject(r.body, error);
    if (!doc) return error;
    Fields f(*doc);
    model = trim(f.text("model", 64));
    if (!f.ok()) return f.error();
    // Decart judges the model when the kit connects, and the studio itself refuses one it lacks.
    const bool modelId = std::all_of(model.begin(), model.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    if (!modelId) return errorResponse(400, "Field \"model\" is not a model id.");
  }
  auto call = decartClientTokenCall(config_.vendorBaseUrl("decart"), config_.vendorKey("decart"), model);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("Decart token", reply)) return *refused;
  auto token = decartClientToken(answerOf(reply));
  if (!token) return errorResponse(502, "Decart answered without a client token.");
  ApiResponse ok;
  ok.body = std::move(*token);
  return ok;
}

ApiResponse Api::simliToken(const ApiRequest& r) {
  if (!config_.vendorEnabled("simli")) return notEnabled("Simli");
  json doc = json::object();
  if (!trim(r.body).empty()) {
    ApiResponse error;
    auto parsed = parseObject(r.body, error);
    if (!parsed) return error;
    doc = std::move(*parsed);
  }
  Fields f(doc);
  std::string faceId = trim(f.text("faceId", 128));
  if (!f.ok()) return f.error();
  if (faceId.empty()) faceId = config_.simliFaceId;

  const std::string base = config_.vendorBaseUrl("simli"), key = config_.vendorKey("simli");
  auto call = simliSessionTokenCall(base, key, faceId);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("Simli session token", reply)) return *refused;
  auto token = simliSessionToken(answerOf(reply));
  if (!token) return errorResponse(502, "Simli answered without a session token.");
  ApiResponse ok;
  ok.body = json{{"sessionToken", *token}};
  // The LiveKit transport finds its own way through: without Simli's ICE servers the session still opens.
  auto ice = simliIceServersCall(base, key);
  ice.cancelled = r.cancelled;
  const auto iceReply = callVendor(ice);
  if (iceReply.status >= 200 && iceReply.status < 300) {
    if (auto servers = simliIceServers(answerOf(iceReply))) ok.body["iceServers"] = std::move(*servers);
  }
  return ok;
}

ApiResponse Api::falRealtimeToken(const ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  const std::string app = trim(f.text("app", 200, true));
  if (!f.ok()) return f.error();
  const auto alias = falAppAlias(app);
  if (!alias) return errorResponse(400, "Field \"app\" is not a fal app id.");
  auto call = falRealtimeTokenCall(config_.vendorBaseUrl("falRest"), config_.vendorKey("fal"), *alias);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("fal realtime token", reply)) return *refused;
  auto token = server::falRealtimeToken(answerOf(reply));
  if (!token) return errorResponse(502, "fal answered without a realtime token.");
  ApiResponse ok;
  ok.body = json{{"token", *token}};
  return ok;
}

ApiResponse Api::falDescribeAvatar(const ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  const std::string avatar = f.text("avatarImageDataUrl", kMaxPictureChars, true);
  if (!f.ok()) return f.error();
  if (!isPictureDataUrl(avatar)) return errorResponse(400, "Field \"avatarImageDataUrl\" must be a picture data URL.");
  auto call = falDescribeAvatarCall(config_.vendorBaseUrl("fal"), config_.vendorKey("fal"), avatar);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("fal avatar description", reply)) return *refused;
  auto description = falAvatarDescription(answerOf(reply));
  if (!description) return errorResponse(502, "fal answered without a description.");
  ApiResponse ok;
  ok.body = json{{"description", *description}};
  return ok;
}

ApiResponse Api::falEdenAnchor(const ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  ApiResponse error;
  auto doc = parseObject(r.body, error);
  if (!doc) return error;
  Fields f(*doc);
  AnchorRequest anchor;
  anchor.webcamFrameDataUrl = f.text("webcamFrameDataUrl", kMaxPictureChars, true);
  anchor.avatarImageDataUrl = f.text("avatarImageDataUrl", kMaxPictureChars, true);
  anchor.backgroundPrompt = trim(f.text("backgroundPrompt", 1000));
  anchor.backgroundImageDataUrl = trim(f.text("backgroundImageDataUrl", kMaxPictureChars));
  if (!f.ok()) return f.error();
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"webcamFrameDataUrl", &anchor.webcamFrameDataUrl},
                                    {"avatarImageDataUrl", &anchor.avatarImageDataUrl},
                                    {"backgroundImageDataUrl", &anchor.backgroundImageDataUrl}}) {
    if (!value->empty() && !isPictureDataUrl(*value))
      return errorResponse(400, std::string("Field \"") + name + "\" must be a picture data URL.");
  }
  auto call = falEdenAnchorCall(config_.vendorBaseUrl("fal"), config_.vendorKey("fal"), anchor);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("fal avatar anchor", reply)) return *refused;
  auto url = falAnchorImageUrl(answerOf(reply));
  if (!url) return errorResponse(502, "fal answered without an anchor picture.");
  ApiResponse ok;
  ok.body = json{{"anchorImageUrl", *url}};
  return ok;
}

// The fal client's own calls, sent on to the host it names when that is one of fal's. The answer goes
// back as fal gave it, status and all, for the client to read.
namespace {

// A fal answer passed through as it arrives; informational answers are not passed on.
struct ProxiedAnswer final : AnswerSink {
  explicit ProxiedAnswer(AnswerStream* out) : out(out) {}
  bool head(int status, const std::string& contentType) override {
    if (status < 200) return false;
    ApiResponse head;
    head.status = status;
    head.rawContentType = plainHeaderValue(contentType) ? contentType : "";
    return begun = out->begin(head);
  }
  bool data(std::string piece) override { return out->write(std::move(piece)); }

  AnswerStream* out;
  bool begun = false;
};

}  // namespace

ApiResponse Api::falProxy(const ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  const auto check = checkProxyTarget(r.header("x-fal-target-url"), config_.falProxyHosts);
  if (!check.target) return errorResponse(check.status, check.error);
  const bool withBody = r.method == "POST" || r.method == "PUT" || r.method == "PATCH" || r.method == "DELETE";
  if (!withBody && r.method != "GET") {
    auto refused = errorResponse(405, "Method not allowed.");
    refused.headers.emplace_back("Allow", "GET, POST, PUT, PATCH, DELETE");
    return refused;
  }
  VendorCall call;
  call.method = r.method;
  call.baseUrl = check.target->origin;
  call.target = check.target->target;
  // Only what fal needs goes on: the body's type and the server's own key, in the header of fal's
  // rows of the call table (the bridge's session is one of the calls proxied). The studio's headers,
  // its bearer token above all, stay here.
  authorizeVendorCall(call, vendorCallRow(VendorCallId::FalBridgeSession).auth, config_.vendorKey("fal"));
  if (withBody && (r.method != "DELETE" || !r.body.empty())) {
    const std::string type = r.header("content-type");
    call.contentType = plainHeaderValue(type) ? type : "application/json";
    call.body = r.body;
  }
  call.timeout = kFalProxyTimeout;
  call.maxAnswerBytes = kFalProxyAnswerBytes;
  call.cancelled = r.cancelled;
  // fal's signalling answers in parts: each goes on as it comes when the client can take it so.
  ProxiedAnswer streamed(r.answerStream);
  if (r.answerStream) call.sink = &streamed;
  const auto reply = callVendor(call);
  if (streamed.begun) {
    if (!reply.error.empty()) std::fprintf(stderr, "fal proxy: answer cut short: %s\n", reply.error.c_str());
    ApiResponse passed;
    passed.streamed = reply.error.empty();
    return passed;
  }
  if (reply.cancelled && reply.status == 0) return errorResponse(503, "The request was cancelled.");
  if (reply.status < 200) {
    if (reply.status == 0) std::fprintf(stderr, "fal proxy: vendor unreachable: %s\n", reply.error.c_str());
    return errorResponse(502, vendorFailure("The fal proxy", reply));
  }
  ApiResponse passed;
  passed.status = reply.status;
  passed.rawBody = reply.body;
  passed.rawContentType = plainHeaderValue(reply.contentType) ? reply.contentType : "";
  return passed;
}

}  // namespace brivana::server
