#include "engines/eden_stream.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "backend/backend.h"

namespace brivana::engines {

namespace {

constexpr const char* kPostOwner = "edenPost";
constexpr const char* kConfigureOwner = "edenConfigure";
constexpr const char* kKeepAliveOwner = "edenKeepAlive";

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Phrases that make the model stage a show rather than film a person; tried in this order at
// each position, so the longer "international podcast host" still wins where it starts earlier.
constexpr std::string_view kStagedPhrases[] = {
    "broadcast anchor", "keynote presenter", "podcast host", "international podcast host",
    "cyberpunk livestreamer", "3d animated film character host", "3d character", "livestreamer",
    "presenter", "anchor", "host", "speaking", "talking", "conversational speech", "accurate lip sync",
    "lip sync", "cgi", "animated", "cinematic", "airbrushed", "studio lighting", "glamour",
};

bool matchesAt(std::string_view text, size_t at, std::string_view phrase) {
  if (text.size() - at < phrase.size()) return false;
  for (size_t i = 0; i < phrase.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != phrase[i]) return false;
  const size_t end = at + phrase.size();
  return end == text.size() || !isWordChar(text[end]);
}

std::string withoutStagedPhrases(std::string_view look) {
  std::string removed;
  for (size_t i = 0; i < look.size();) {
    size_t matched = 0;
    if (i == 0 || !isWordChar(look[i - 1]))
      for (const auto phrase : kStagedPhrases)
        if (matchesAt(look, i, phrase)) {
          matched = phrase.size();
          break;
        }
    if (matched) {
      i += matched;
    } else {
      removed += look[i++];
    }
  }
  // One space for each run of white space, none before "," or ".".
  std::string tidy;
  for (char c : removed) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space) {
      if (tidy.empty() || tidy.back() != ' ') tidy += ' ';
    } else {
      if ((c == ',' || c == '.') && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
      tidy += c;
    }
  }
  return trimmed(tidy);
}

// The first `limit` characters (code points, so a cut never splits one).
std::string firstChars(std::string text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

double roundedToTenth(double value) { return std::round(value * 10) / 10; }

}  // namespace

CloudRoute cloudRoute(std::string_view endpointId) {
  std::string endpoint = trimmed(endpointId);
  if (endpoint.empty() || endpoint.starts_with("decart/lucy")) endpoint = kDefaultCloudEndpoint;
  const auto path = endpoint.find("flux") != std::string::npos ? protocol::CloudPath::Flux : protocol::CloudPath::Eden;
  return {path, std::move(endpoint)};
}

protocol::EdenPlan edenPlan() {
  protocol::EdenPlan plan;
  plan.trackWidth = 832;
  plan.trackHeight = 480;
  plan.trackFrameRate = 30;
  plan.framePollMs = 40;
  plan.frameWaitMs = 2200;
  plan.frameSettleMs = 250;
  plan.frameMaxWidth = 832;
  plan.frameMinSide = 64;
  plan.frameQuality = 0.86;
  plan.shrinkMaxSide = 640;
  plan.shrinkMinSide = 64;
  plan.shrinkQuality = 0.82;
  plan.noVideoTrackText = "No camera video track available for Eden Live 14B.";
  return plan;
}

std::string composeEdenPrompt(std::string_view look, const std::optional<std::string>& description,
                              const std::optional<std::string>& backgroundPrompt) {
  const std::string cleaned = withoutStagedPhrases(look);
  const std::string background = backgroundPrompt ? trimmed(*backgroundPrompt) : "";
  const std::string scene =
      background.empty() ? "Keep the real room background completely static and untouched with one single person."
                         : "Keep the exact " + background + " background completely static and untouched with one single person.";
  const std::string body =
      scene +
      " Unedited raw laptop webcam footage of a real everyday human with natural skin pores, matte unretouched "
      "complexion, subtle webcam grain, and authentic ambient room light. Full upper body (face, skin tone, hair, "
      "shoulders, hands, and outfit) moves together seamlessly with fluid real-life micro-expressions, blinks, "
      "eyebrows, responsive lips, head turns, and hand gestures 1:1 in real time.";
  const std::string identity = description ? trimmed(*description) : "";
  std::string prompt;
  if (!identity.empty()) {
    prompt = "Raw unedited real-life webcam video of " + identity + ". " + body;
    if (!cleaned.empty()) prompt += " " + cleaned;
  } else {
    prompt = (cleaned.empty() ? std::string("Raw unedited real-life webcam video.") : cleaned) + " " + body;
  }
  return firstChars(std::move(prompt), kEdenPromptMaxChars);
}

// ---- the stream ----

EdenStream::EdenStream(Runtime& runtime, Callbacks callbacks)
    : runtime_(runtime), callbacks_(std::move(callbacks)), bridge_(runtime, bridgeCallbacks()) {
  runtime.requests().own(kPostOwner, [this](std::uint64_t sequence, const protocol::HttpResponse& e) { onPosted(sequence, e); });
  runtime.timers().own(kConfigureOwner, [this](std::uint64_t sequence, const protocol::TimerFired&) { onConfigureDue(sequence); });
  runtime.timers().own(kKeepAliveOwner, [this](std::uint64_t, const protocol::TimerFired&) { onKeepAlive(); });
}

void EdenStream::connect(int generation, const EngineConnectOptions& options, std::string endpointId) {
  disconnect();
  generation_ = generation;
  goLive_ = options;
  endpoint_ = std::move(endpointId);
  const std::string look = trimmed(options.prompt);
  lookPrompt_ = look.empty() ? kDefaultLookPrompt : look;
  callbacks_.status("connecting");
  base_ = backend::normalizeBaseUrl(options.vpsUrl);
  token_ = options.authToken;
  restoreGoLiveLook();
}

void EdenStream::restoreGoLiveLook() {
  avatar_ = nonEmpty(goLive_.avatarImageUrl);
  backgroundPrompt_ = nonEmpty(goLive_.backgroundPrompt);
  backgroundImage_ = nonEmpty(goLive_.backgroundImageUrl);
}

void EdenStream::onEvent(const protocol::EdenTrackCloned& e) {
  if (!current(e.generation) || session_ != 0) return;
  if (!e.ok) return callbacks_.connected(false, edenPlan().noVideoTrackText);
  if (avatar_)
    callbacks_.notice(backgroundPrompt_ || backgroundImage_
                          ? "Locking exact avatar pose & virtual background… hold steady 2s."
                          : "Locking exact avatar pose onto your camera frame… hold steady 2s.");
  startJob(JobKind::Connect, avatar_);
}

// ---- the description and the anchor ----

// Without a picture there is nothing to anchor or describe, and the job ends at once.
void EdenStream::startJob(JobKind kind, const std::optional<std::string>& avatar, int call, bool forBackground) {
  const int id = ++jobCount_;
  Job& job = jobs_[id];
  job.kind = kind;
  job.avatar = avatar;
  job.call = call;
  job.forBackground = forBackground;
  if (!avatar) return finishJob(id);
  runtime_.emit(protocol::EdenTakePictures{generation_, id, true, avatar, backgroundImage_});
}

void EdenStream::onEvent(const protocol::EdenPicturesTaken& e) {
  auto found = current(e.generation) ? jobs_.find(e.call) : jobs_.end();
  if (found == jobs_.end()) {
    for (const auto& blob : {e.frame, e.avatar, e.background})
      if (blob) runtime_.releaseBlob(*blob);
    return;
  }
  const int id = e.call;
  Job& job = found->second;
  job.frame = e.frame;
  job.shrunkAvatar = e.avatar;
  job.shrunkBackground = e.background;
  if (job.frame && job.shrunkAvatar) {
    protocol::EdenAnchorRequest body{*job.frame, *job.shrunkAvatar, std::nullopt, std::nullopt};
    std::vector<std::string> blobs{"webcamFrameDataUrl", "avatarImageDataUrl"};
    if (backgroundPrompt_ && !trimmed(*backgroundPrompt_).empty()) body.backgroundPrompt = *backgroundPrompt_;
    if (job.shrunkBackground) {
      body.backgroundImageDataUrl = *job.shrunkBackground;
      blobs.push_back("backgroundImageDataUrl");
    }
    post(id, backend::request<protocol::endpoints::FalEdenAnchor>("", base_, body, token_, backend::TokenAbsent::SendEmptyBearer),
         std::move(blobs), false);
  }
  if (job.kind != JobKind::Relock && job.shrunkAvatar)
    post(id, backend::request<protocol::endpoints::FalDescribeAvatar>("", base_, protocol::DescribeAvatarRequest{*job.shrunkAvatar},
                                                                      token_, backend::TokenAbsent::SendEmptyBearer),
         {"avatarImageDataUrl"}, true);
  if (job.pending == 0) finishJob(id);
}

void EdenStream::post(int jobId, protocol::HttpRequest request, std::vector<std::string> blobFields, bool describe) {
  request.requestId = runtime_.requests().next(kPostOwner);
  posts_[RouteId::parse(request.requestId)->sequence] = {jobId, describe};
  ++jobs_.at(jobId).pending;
  runtime_.emit(protocol::EdenPost{request.requestId, request.url, request.headers, *request.body, std::move(blobFields)});
}

// Any failure of either call only leaves its answer out.
void EdenStream::onPosted(std::uint64_t sequence, const protocol::HttpResponse& e) {
  const auto post = posts_.find(sequence);
  if (post == posts_.end()) return;
  const auto [jobId, describe] = post->second;
  posts_.erase(post);
  const auto found = jobs_.find(jobId);
  if (found == jobs_.end()) return;
  Job& job = found->second;
  if (backend::isSuccessStatus(e.status)) {
    const std::string text = trimmed(textField(backend::readJsonBody(e.body), describe ? "description" : "anchorImageUrl"));
    if (!text.empty()) (describe ? job.description : job.anchor) = text;
  }
  if (--job.pending == 0) finishJob(jobId);
}

void EdenStream::releasePictures(Job& job) {
  for (auto* blob : {&job.frame, &job.shrunkAvatar, &job.shrunkBackground}) {
    if (*blob) runtime_.releaseBlob(**blob);
    blob->reset();
  }
}

void EdenStream::finishJob(int id) {
  Job job = std::move(jobs_.at(id));
  jobs_.erase(id);
  releasePictures(job);
  switch (job.kind) {
    case JobKind::Connect:
      anchor_ = job.anchor;
      description_ = job.description;
      openSession();
      break;
    case JobKind::Avatar:
      if (!isConnected()) return callbacks_.avatarUpdated(job.call, false);
      description_ = job.description;
      sendReset(job.anchor ? Json(*job.anchor) : Json(nullptr));
      callbacks_.avatarUpdated(job.call, true);
      break;
    case JobKind::Relock: {
      const bool connected = isConnected();
      // Without an anchor the reset goes without a picture.
      if (connected) sendReset(job.anchor ? std::optional<Json>(*job.anchor) : std::nullopt);
      const bool anchored = connected && job.anchor.has_value();
      if (job.forBackground) return callbacks_.backgroundUpdated(job.call);
      callbacks_.poseRelocked(anchored);
      break;
    }
  }
}

// ---- the session ----

void EdenStream::openSession() {
  session_ = ++sessionCount_;
  mediaArrived_ = false;
  openedAt_ = runtime_.now();
  configurePrompt_ = prompt();
  bridge_.open(generation_, session_, {endpoint_, base_, token_, kNegotiationTimeoutMs});
}

FalBridge::Callbacks EdenStream::bridgeCallbacks() {
  return {
      .ready = [this](int session, bool ok, const std::string& error) { onSessionReady(session, ok, error); },
      .state = [this](int session, BridgeState state) { onSessionState(session, state); },
      .data = [this](int session, const std::string& text) { onSessionData(session, text); },
      .media = [this](int session, const protocol::MediaStreamInfo& stream) { onSessionMedia(session, stream); },
      .error = [this](int session, const std::string& message) { onSessionError(session, message); },
  };
}

void EdenStream::onSessionReady(int session, bool ok, const std::string& error) {
  if (!currentSession(session)) return;
  if (ok) {
    runtime_.emit(protocol::TimerStart{runtime_.timers().next(kConfigureOwner), kConfigureDelayMs, false});
    return;
  }
  if (!refreshing_) return callbacks_.connected(false, error);
  bridge_.close(session_);
  session_ = 0;
  active_ = false;
  refreshing_ = false;
  callbacks_.status("idle");
  callbacks_.error(error.empty() ? "Live stream refresh failed — click Go Live." : error);
}

void EdenStream::onConfigureDue(std::uint64_t sequence) {
  if (!runtime_.timers().isNewest(kConfigureOwner, sequence) || session_ == 0) return;
  Json configure{{"type", "configure"}, {"prompt", configurePrompt_}};
  if (anchor_) configure["image_url"] = *anchor_;
  configure["enable_prompt_expansion"] = false;
  send(std::move(configure));
  active_ = true;
  callbacks_.status("live");
  if (!mediaArrived_) callbacks_.telemetry(kEdenFps, 68);
  stopKeepAlive();
  keepAliveTimer_ = runtime_.timers().next(kKeepAliveOwner);
  runtime_.emit(protocol::TimerStart{*keepAliveTimer_, kKeepAliveMs, true});
  if (refreshing_) {
    refreshing_ = false;
    callbacks_.liveAgain();
  } else {
    callbacks_.connected(true, "");
  }
}

void EdenStream::stopKeepAlive() {
  if (keepAliveTimer_) runtime_.emit(protocol::TimerCancel{*keepAliveTimer_});
  keepAliveTimer_.reset();
}

void EdenStream::onKeepAlive() {
  if (active_ && session_ != 0) send({{"type", "ping"}, {"ts", std::llround(runtime_.wallNow())}});
}

void EdenStream::onSessionState(int session, BridgeState state) {
  if (!currentSession(session)) return;
  switch (state) {
    case BridgeState::Live:
      return callbacks_.status("live");
    case BridgeState::Failed:
      active_ = false;
      return callbacks_.status("error");
    case BridgeState::Closed:
      active_ = false;
      return callbacks_.status("idle");
  }
}

void EdenStream::onSessionData(int session, const std::string& text) {
  if (!currentSession(session)) return;
  const auto message = parseJson(text);
  if (!message || !message->is_object()) return;
  const std::string type = textField(*message, "type");
  if (type == "stats") {
    const auto fps = message->find("generation_fps");
    if (fps == message->end() || !fps->is_number()) return;
    const auto latency = message->find("latency_ms");
    const bool hasLatency = latency != message->end() && latency->is_number();
    callbacks_.telemetry(roundedToTenth(fps->get<double>()), hasLatency ? std::round(latency->get<double>()) : 65);
  } else if (type == "error") {
    const std::string error = textField(*message, "error");
    if (!error.empty()) callbacks_.error("Eden Live: " + error);
  } else if (type == "stream_exhausted") {
    if (active_ && !refreshing_) refresh();
  }
}

void EdenStream::onSessionMedia(int session, const protocol::MediaStreamInfo& stream) {
  if (!currentSession(session)) {
    runtime_.emit(protocol::StreamRelease{stream.id});
    return;
  }
  mediaArrived_ = true;
  const double latency = std::clamp(std::round(runtime_.now() - openedAt_), 45.0, 120.0);
  callbacks_.remoteStream(stream);
  callbacks_.telemetry(kEdenFps, latency);
}

void EdenStream::onSessionError(int session, const std::string& message) {
  if (!currentSession(session) || !active_) return;
  callbacks_.error(message.empty() ? "Eden Live WebRTC error" : message);
}

void EdenStream::onEvent(const protocol::EdenPageClosing& e) {
  if (current(e.generation)) disconnect();
}

// The same options as the Go Live and the anchor it took; no new anchor, description or notice.
void EdenStream::refresh() {
  refreshing_ = true;
  callbacks_.notice("Refreshing live cloud stream seamlessly…");
  stopKeepAlive();
  closeSession();
  active_ = false;
  callbacks_.status("idle");
  restoreGoLiveLook();
  openSession();
}

void EdenStream::closeSession() {
  if (session_ == 0) return;
  const int session = session_;
  session_ = 0;
  bridge_.send(session, Json{{"type", "stop"}});
  bridge_.close(session);
}

void EdenStream::send(Json message) {
  if (session_ != 0) bridge_.send(session_, std::move(message));
}

// A reset with the look as it stands; `imageUrl` none leaves the field out.
void EdenStream::sendReset(std::optional<Json> imageUrl) {
  Json reset{{"type", "reset"}, {"prompt", prompt()}};
  if (imageUrl) reset["image_url"] = std::move(*imageUrl);
  send(std::move(reset));
}

void EdenStream::disconnect() {
  active_ = false;
  refreshing_ = false;
  runtime_.timers().supersede(kConfigureOwner);
  stopKeepAlive();
  for (auto& [id, job] : jobs_) releasePictures(job);
  jobs_.clear();
  posts_.clear();
  description_.reset();
  avatar_.reset();
  backgroundPrompt_.reset();
  backgroundImage_.reset();
  anchor_.reset();
  closeSession();
  generation_ = -1;
}

// ---- live updates ----

void EdenStream::updatePrompt(const std::string& text) {
  const std::string look = trimmed(text);
  lookPrompt_ = look.empty() ? kDefaultLookPrompt : look;
  if (isConnected()) send({{"type", "prompt"}, {"prompt", prompt()}});
}

void EdenStream::updateAvatar(int call, const std::optional<std::string>& image, const std::optional<std::string>& text) {
  if (text && !trimmed(*text).empty()) lookPrompt_ = trimmed(*text);
  avatar_ = nonEmpty(image);
  if (!isConnected()) return callbacks_.avatarUpdated(call, false);
  if (avatar_ && !base_.empty()) return startJob(JobKind::Avatar, avatar_, call);
  description_.reset();
  avatar_.reset();
  sendReset(Json(nullptr));
  callbacks_.avatarUpdated(call, true);
}

void EdenStream::updateBackground(int call, const std::optional<std::string>& text, const std::optional<std::string>& image) {
  backgroundPrompt_ = text;
  backgroundImage_ = nonEmpty(image);
  if (!isConnected()) return callbacks_.backgroundUpdated(call);
  if (!avatar_ || base_.empty()) {
    sendReset(Json(nullptr));
    return callbacks_.backgroundUpdated(call);
  }
  startJob(JobKind::Relock, avatar_, call, true);
}

void EdenStream::relockPose() {
  if (!isConnected()) return callbacks_.poseRelocked(false);
  if (!avatar_ || base_.empty()) {
    sendReset(Json(nullptr));
    return callbacks_.poseRelocked(true);
  }
  startJob(JobKind::Relock, avatar_);
}

}  // namespace brivana::engines
