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
#include "request_reader.h"
#include "talking_video/talking_video.h"
#include "vendor_calls.h"
#include "vendor_http.h"

namespace brivana::server {

using nlohmann::json;

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t kMaxRefVideoBytes = std::size_t(talking_video::kLimits.maxRefVideoMb) * MiB;
// A video model may take minutes; the studio waits as long as it takes, the relay at most this.
constexpr std::chrono::seconds kVideoVendorTimeout{600};
// The fal client's calls through the proxy are session offers and small JSON answers.
constexpr std::chrono::seconds kFalProxyTimeout{60};
constexpr std::size_t kFalProxyAnswerBytes = 16 * MiB;
constexpr const char* kVoiceProvider = "Brivana local voice (espeak-ng)";
constexpr const char* kWavMime = "audio/wav";

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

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

protocol::SessionAnswer Api::sessionAnswer(const SessionInfo& s, std::optional<std::string> token) const {
  protocol::SessionAnswer answer;
  answer.token = std::move(token);
  answer.providers = providers();
  if (!config_.falLiveModel.empty()) answer.falLiveModel = config_.falLiveModel;
  answer.email = s.email;
  answer.expiresAt = s.expiresAtMs;
  return answer;
}

RequestLimits Api::limits() const { return {config_.speechMaxChars}; }


template <>
ApiResponse Api::handler<protocol::endpoints::Health>(ApiRequest&) {
  return answerWith(protocol::HealthAnswer{true, kServerVersion, "brivana-server", config_.signUpOpen()});
}

template <>
ApiResponse Api::handler<protocol::endpoints::SignUp>(ApiRequest& r) {
  if (!config_.signUpOpen()) return errorResponse(403, "Sign-up is closed on this server. Ask its operator for an account.");
  return authenticate(r, &AccountStore::signUp);
}

template <>
ApiResponse Api::handler<protocol::endpoints::SignIn>(ApiRequest& r) {
  return authenticate(r, &AccountStore::signIn);
}

ApiResponse Api::authenticate(const ApiRequest& r, Authenticate operation) {
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::SignIn>(r.body, limits(), error);
  if (!request) return error;
  const AuthResult result = (accounts_.*operation)(request->email, request->password, r.client, clock_());
  if (result.status != 200) {
    auto refused = errorResponse(result.status, result.error);
    if (result.status == 429)
      refused.headers.emplace_back("Retry-After", std::to_string((result.retryAfterMs + 999) / 1000));
    return refused;
  }
  return answerWith(sessionAnswer(result.session, result.token));
}

template <>
ApiResponse Api::handler<protocol::endpoints::Session>(ApiRequest& r) {
  return answerWith(sessionAnswer(*r.session, std::nullopt));
}

template <>
ApiResponse Api::handler<protocol::endpoints::SignOut>(ApiRequest& r) {
  accounts_.signOut(r.bearerToken);
  return answerWith(protocol::OkAnswer{true});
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

template <>
ApiResponse Api::handler<protocol::endpoints::VoicePreview>(ApiRequest& r) {
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::VoicePreview>(r.body, limits(), error);
  if (!request) return error;
  const std::string cartesia = request->cartesiaVoiceId.value_or("");
  const std::string eleven = request->elevenVoiceId.value_or("");
  const std::string accent = lower(request->accentSearch.value_or(""));
  const std::string gender = request->gender.value_or("");
  const std::string& text = request->text;

  if (auto spoken = vendorSpeech(text, cartesia, eleven); spoken.used) {
    if (spoken.error) return *spoken.error;
    return answerWith(protocol::VoicePreviewAnswer{base64Encode(spoken.audio.data(), spoken.audio.size()),
                                                   spoken.mimeType, std::nullopt, spoken.provider});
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
  return answerWith(protocol::VoicePreviewAnswer{entry->audioBase64, kWavMime, entry->durationSec, kVoiceProvider});
}

ApiResponse Api::translationRefusal() const {
  if (config_.vendorEnabled("openai") || config_.vendorEnabled("gemini"))
    return errorResponse(501, "Translation relay is not available on this server yet.");
  return errorResponse(503, "Translation is not enabled on this server.");
}

template <>
ApiResponse Api::handler<protocol::endpoints::TranslateSpeech>(ApiRequest& r) {
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::TranslateSpeech>(r.body, limits(), error);
  if (!request) return error;
  const std::string& text = request->text;
  const std::string& sourceLang = request->sourceLang;
  const std::string& targetLang = request->targetLang;
  const std::string voiceId = request->voiceId.value_or("");
  const std::string cartesia = request->cartesiaVoiceId.value_or("");
  const bool speak = request->speak;
  if (!request->skipTranslation && !sameLanguage(sourceLang, targetLang)) return translationRefusal();

  VoiceRequest want{cartesia, "", ""};
  if (!voiceId.empty()) {
    if (!voices_.find(r.session->userId, voiceId)) return errorResponse(404, "Unknown voice \"" + voiceId + "\".");
    want.voiceKey = voiceId;
  }

  protocol::TranslateSpeechAnswer answer;
  answer.translatedText = text;
  answer.sourceText = text;
  answer.sourceLang = sourceLang.empty() ? "English" : sourceLang;
  answer.targetLang = targetLang.empty() ? "English" : targetLang;
  answer.voiceProvider = kVoiceProvider;
  auto spoken = voiceId.empty() ? vendorSpeech(text, cartesia, "") : VendorSpeech{};
  if (speak && spoken.used) {
    if (spoken.error) return *spoken.error;
    answer.audioBase64 = base64Encode(spoken.audio.data(), spoken.audio.size());
    answer.audioMimeType = spoken.mimeType;
    answer.voiceProvider = spoken.provider;
  } else if (speak) {
    auto speech = synthesise(text, chooseVoice(want), error);
    if (!speech) return error;
    const std::string wav = encodeWav(speech->samples, speech->sampleRate);
    answer.audioBase64 = base64Encode(wav.data(), wav.size());
    answer.audioMimeType = kWavMime;
    answer.durationSec = roundMs(speech->seconds());
  }
  return answerWith(answer);
}

template <>
ApiResponse Api::handler<protocol::endpoints::RegisterVoice>(ApiRequest& r) {
  using Endpoint = protocol::endpoints::RegisterVoice;
  ApiResponse error;
  const auto request = readRequest<Endpoint>(r.body, limits(), error);
  if (!request) return error;
  const std::string& name = request->name;
  const std::string mimeType = request->mimeType.empty() ? kWavMime : request->mimeType;
  const double duration = request->durationSec;
  const std::string& audio = request->audioBase64;

  if (base64DecodedSize(audio) > VoiceStore::kMaxClipBytes) return errorResponse(413, "The voice clip is larger than 20 MB.");
  const auto bytes = base64Decode(audio, VoiceStore::kMaxClipBytes);
  if (!bytes) return errorResponse(400, "Field \"audioBase64\" is not valid Base64.");
  const auto result = voices_.add(r.session->userId, name, mimeType, duration, *bytes, clock_());
  if (result.status != 200) return errorResponse(result.status, result.error);
  protocol::RegisterVoiceAnswer answer;
  answer.voiceId = result.voice.id;
  answer.name = result.voice.name;
  answer.durationSec = result.voice.durationSec;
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
    const auto vendorAnswer = json::parse(reply.body, nullptr, false);
    if (reply.status >= 200 && reply.status < 300 && vendorAnswer.is_object() && vendorAnswer.contains("voice_id") &&
        vendorAnswer["voice_id"].is_string() && safeVendorId(vendorAnswer["voice_id"].get<std::string>())) {
      answer.elevenVoiceId = vendorAnswer["voice_id"].get<std::string>();
    } else {
      answer.warning = vendorFailure("ElevenLabs voice cloning", reply);
    }
  }
  return answerWith(answer);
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

template <>
ApiResponse Api::handler<protocol::endpoints::SpeechToSpeech>(ApiRequest& r) {
  if (!config_.vendorEnabled("elevenlabs")) return notEnabled("ElevenLabs speech-to-speech");
  using Endpoint = protocol::endpoints::SpeechToSpeech;
  constexpr std::size_t kMaxPhraseBytes = 6 * MiB;
  ApiResponse error;
  const auto request = readRequest<Endpoint>(r.body, limits(), error);
  if (!request) return error;
  const std::string& audio = request->audioBase64;
  std::string mimeType = request->audioMimeType;
  std::string voiceId = request->voiceId.value_or("");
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
  return answerWith(protocol::SpeechToSpeechAnswer{base64Encode(reply.body.data(), reply.body.size()),
                                                    audioTypeOf(reply), "elevenlabs"});
}

// A request holds the portrait and the reference clip in Base64, up to 40 MiB. Its two large strings are
// read where they lie in the body (unescaped in place) rather than copied into a document, the
// model's input is written once from them, and the body is let go before the model is called.
template <>
ApiResponse Api::handler<protocol::endpoints::TalkingVideo>(ApiRequest& r) {
  using Request = protocol::endpoints::TalkingVideo::Request;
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
  RequestReader reader(limits());
  const auto checks = checksOf<Request>();
  const auto largeText = [&](std::string_view key, std::optional<std::string_view> value) -> std::string_view {
    const auto check = std::find_if(checks.begin(), checks.end(), [&](const auto& c) { return c.name == key; });
    if (value == "null") value.reset();
    if (value && value->front() != '"') {
      reader.notAString(key);
      return {};
    }
    return reader.checked(*check, value ? std::optional(unescapeJsonStringInPlace(body, *value)) : std::nullopt);
  };
  const std::string_view image = largeText("imageDataUrl", imageValue);
  const std::string_view reference = largeText("referenceVideoDataUrl", referenceValue);
  Request request;
  reader.read(small, &request, checks);
  if (!reader.ok()) return reader.error();
  const std::string& script = request.scriptText;
  const std::string& modelId = request.modelId;
  const std::string& aspectRatio = request.aspectRatio;
  const double clipSeconds = request.durationSec;
  const std::string& sourceLang = request.sourceLang;
  const std::string& targetLang = request.targetLang;
  const std::string voiceId = request.voiceId.value_or("");
  const std::string cartesia = request.cartesiaVoiceId.value_or("");

  if (!isPictureDataUrl(image)) return errorResponse(400, "Field \"imageDataUrl\" must be a picture data URL.");
  if (!reference.empty()) {
    const auto comma = reference.find(";base64,");
    if (!startsWithNoCase(reference, "data:video/") || comma == std::string::npos)
      return errorResponse(400, "Field \"referenceVideoDataUrl\" must be a video data URL.");
    if (base64DecodedSize(reference.substr(comma + 8)) > kMaxRefVideoBytes)
      return errorResponse(413, "The reference video is larger than 18 MB.");
  }
  if (request.translateFirst && !sameLanguage(sourceLang, targetLang)) return translationRefusal();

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

  protocol::TalkingVideoAnswer answer;
  answer.mode = "studio-preview";
  answer.model = modelId;
  answer.sourceText = script;
  answer.spokenText = script;
  answer.voiceProvider = kVoiceProvider;
  answer.audioMimeType = kWavMime;
  answer.durationSec = roundMs(speech->seconds());
  answer.usedReferenceVideo = false;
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
    answer.mode = "cloud-fal";
    answer.videoUrl = *video.url;
    answer.usedReferenceVideo = usedReference;
    if (model.mode != talking_video::TalkingVideoMode::LipSync) answer.durationSec = job.durationSec;
  }
  answer.audioBase64 = std::move(audioBase64);
  return answerWith(answer);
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

template <>
ApiResponse Api::handler<protocol::endpoints::PersonaliveSession>(ApiRequest&) {
  if (config_.gpuWorkerUrl.empty()) return errorResponse(503, "The GPU worker is not enabled on this server.");
  protocol::GpuSessionAnswer answer;
  answer.baseUrl = config_.gpuWorkerUrl;
  // Only a signed-in studio reaches this, so only it learns what the worker asks for.
  if (!config_.gpuWorkerToken.empty()) answer.workerToken = config_.gpuWorkerToken;
  return answerWith(answer);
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
template <>
ApiResponse Api::handler<protocol::endpoints::DecartToken>(ApiRequest& r) {
  if (!config_.vendorEnabled("decart")) return notEnabled("Decart");
  // The model being connected; a studio that names none gets a key for any model.
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::DecartToken>(r.body, limits(), error);
  if (!request) return error;
  const std::string model = request->model.value_or("");
  // Decart judges the model when the kit connects, and the studio itself refuses one it lacks.
  const bool modelId = std::all_of(model.begin(), model.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
  if (!modelId) return errorResponse(400, "Field \"model\" is not a model id.");
  auto call = decartClientTokenCall(config_.vendorBaseUrl("decart"), config_.vendorKey("decart"), model);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("Decart token", reply)) return *refused;
  auto token = decartClientToken(answerOf(reply));
  if (!token) return errorResponse(502, "Decart answered without a client token.");
  return answerWith(*token);
}

template <>
ApiResponse Api::handler<protocol::endpoints::SimliToken>(ApiRequest& r) {
  if (!config_.vendorEnabled("simli")) return notEnabled("Simli");
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::SimliToken>(r.body, limits(), error);
  if (!request) return error;
  std::string faceId = request->faceId.value_or("");
  if (faceId.empty()) faceId = config_.simliFaceId;

  const std::string base = config_.vendorBaseUrl("simli"), key = config_.vendorKey("simli");
  auto call = simliSessionTokenCall(base, key, faceId);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("Simli session token", reply)) return *refused;
  auto token = simliSessionToken(answerOf(reply));
  if (!token) return errorResponse(502, "Simli answered without a session token.");
  protocol::SimliTokenAnswer answer;
  answer.sessionToken = *token;
  // The LiveKit transport finds its own way through: without Simli's ICE servers the session still opens.
  auto ice = simliIceServersCall(base, key);
  ice.cancelled = r.cancelled;
  const auto iceReply = callVendor(ice);
  if (iceReply.status >= 200 && iceReply.status < 300) {
    if (auto servers = simliIceServers(answerOf(iceReply))) answer.iceServers = std::move(*servers);
  }
  return answerWith(answer);
}

template <>
ApiResponse Api::handler<protocol::endpoints::FalRealtimeToken>(ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::FalRealtimeToken>(r.body, limits(), error);
  if (!request) return error;
  const auto alias = falAppAlias(request->app);
  if (!alias) return errorResponse(400, "Field \"app\" is not a fal app id.");
  auto call = falRealtimeTokenCall(config_.vendorBaseUrl("falRest"), config_.vendorKey("fal"), *alias);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("fal realtime token", reply)) return *refused;
  auto token = server::falRealtimeToken(answerOf(reply));
  if (!token) return errorResponse(502, "fal answered without a realtime token.");
  return answerWith(protocol::FalTokenAnswer{*token});
}

template <>
ApiResponse Api::handler<protocol::endpoints::FalDescribeAvatar>(ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  ApiResponse error;
  const auto request = readRequest<protocol::endpoints::FalDescribeAvatar>(r.body, limits(), error);
  if (!request) return error;
  const std::string& avatar = request->avatarImageDataUrl;
  if (!isPictureDataUrl(avatar)) return errorResponse(400, "Field \"avatarImageDataUrl\" must be a picture data URL.");
  auto call = falDescribeAvatarCall(config_.vendorBaseUrl("fal"), config_.vendorKey("fal"), avatar);
  call.cancelled = r.cancelled;
  const auto reply = callVendor(call);
  if (auto refused = vendorRefusal("fal avatar description", reply)) return *refused;
  auto description = falAvatarDescription(answerOf(reply));
  if (!description) return errorResponse(502, "fal answered without a description.");
  return answerWith(protocol::DescribeAvatarAnswer{*description});
}

template <>
ApiResponse Api::handler<protocol::endpoints::FalEdenAnchor>(ApiRequest& r) {
  if (!config_.vendorEnabled("fal")) return notEnabled("fal");
  ApiResponse error;
  auto request = readRequest<protocol::endpoints::FalEdenAnchor>(r.body, limits(), error);
  if (!request) return error;
  AnchorRequest anchor;
  anchor.webcamFrameDataUrl = std::move(request->webcamFrameDataUrl);
  anchor.avatarImageDataUrl = std::move(request->avatarImageDataUrl);
  anchor.backgroundPrompt = request->backgroundPrompt.value_or("");
  anchor.backgroundImageDataUrl = request->backgroundImageDataUrl.value_or("");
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
  return answerWith(protocol::EdenAnchorAnswer{*url});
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

template <>
ApiResponse Api::handler<protocol::endpoints::FalProxy>(ApiRequest& r) {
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

// The route table names each endpoint's handler, so it follows them all.
namespace {

struct Route {
  protocol::EndpointRow row;
  ApiResponse (Api::*handle)(ApiRequest&);
};
constexpr auto kRoutes = protocol::endpointRoutes<Api, Route>();

}  // namespace

RouteInfo Api::route(const std::string& method, const std::string& path) const {
  RouteInfo info;
  for (const auto& r : kRoutes) {
    if (path != r.row.path) continue;
    info.known = true;
    info.allow = r.row.method;
    if (r.row.method == "*" || method == r.row.method) {
      info.methodAllowed = true;
      info.bodyLimit = r.row.bodyLimit;
      info.needsAuth = r.row.auth == protocol::EndpointAuth::Bearer;
      info.hashesPassword = r.row.hashesPassword;
      info.callsVendor = r.row.callsVendor;
      info.handler = r.handle;
    }
  }
  return info;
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
    return (this->*info.handler)(r);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brivana-server: %s failed: %s\n", request.path.c_str(), e.what());
    return errorResponse(500, "The server hit an internal error. Please try again.");
  }
}

}  // namespace brivana::server
