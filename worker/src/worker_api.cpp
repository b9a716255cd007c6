#include "worker_api.h"

#include "protocol/json.h"

namespace brivana::worker {

namespace {

constexpr std::string_view kDisconnectPrefix = "/api/disconnect/";

// The worker's endpoints: a path (or, ending in "/", the start of one that goes on with an id), its
// method, its body limit and its handler.
struct RouteRow {
  std::string_view path;
  std::string_view method;
  std::size_t WorkerLimits::*bodyLimit;  // none: no body
  WorkerResponse (WorkerApi::*handle)(const WorkerRequest&);

  bool matches(std::string_view target) const {
    return path.ends_with('/') ? target.starts_with(path) && target.size() > path.size() : target == path;
  }
};
constexpr RouteRow kRoutes[] = {
    {"/health", "GET", nullptr, &WorkerApi::health},
    {"/api/set-mode", "POST", &WorkerLimits::maxJsonBody, &WorkerApi::setMode},
    {"/api/set-avatar", "POST", &WorkerLimits::maxAvatarBody, &WorkerApi::setAvatar},
    {"/api/offer", "POST", &WorkerLimits::maxOfferBody, &WorkerApi::offer},
    {kDisconnectPrefix, "POST", &WorkerLimits::maxJsonBody, &WorkerApi::disconnect},
};

std::string quoted(const std::string& text) {
  // Outside text shown back is kept short.
  return "\"" + (text.size() > 40 ? text.substr(0, 40) + "…" : text) + "\"";
}

}  // namespace

WorkerResponse detailResponse(int status, const std::string& detail) {
  return {status, {{"detail", detail}}};
}

WorkerApi::WorkerApi(StudioSession& session, std::string deviceName,
                     const std::filesystem::path& cascadeDir, WorkerLimits limits)
    : session_(session), deviceName_(std::move(deviceName)), limits_(limits), finder_(cascadeDir) {}

WorkerRoute WorkerApi::route(const std::string& method, const std::string& path) const {
  for (const auto& row : kRoutes) {
    if (!row.matches(path)) continue;
    return WorkerRoute{true, method == row.method, std::string(row.method), row.bodyLimit ? limits_.*row.bodyLimit : 0,
                       row.handle};
  }
  return {};
}

WorkerResponse WorkerApi::handle(const WorkerRequest& request) {
  const auto route = this->route(request.method, request.path);
  if (!route.known) return detailResponse(404, "Not found.");
  if (!route.methodAllowed)
    return detailResponse(405, "Use " + route.allow + " for " + request.path + ".");
  return (this->*route.handler)(request);
}

// The id names a WebRTC peer, whose end leaves mode and avatar for the picture stream that follows,
// or the whole session.
WorkerResponse WorkerApi::disconnect(const WorkerRequest& request) {
  const auto id = request.path.substr(kDisconnectPrefix.size());
  const bool ended = (webrtc_ && webrtc_->close(id)) || session_.end(id);
  return {200, {{"ok", true}, {"ended", ended}}};
}

WorkerResponse WorkerApi::health(const WorkerRequest&) {
  const auto state = session_.snapshot();
  return {200,
          {{"ok", true},
           {"gpu", deviceName_},
           {"cuda", false},
           // The studio tries WebRTC first unless asked for the picture stream; this worker has
           // only that.
           {"wsFastPath", wsFastPath_},
           {"webrtc", webrtc_ != nullptr},
           {"modes", {"faceswap_hd", "liveportrait"}},
           {"mode", modeName(state.mode)},
           {"avatar", state.avatar != nullptr},
           {"streaming", state.streaming}}};
}

WorkerResponse WorkerApi::offer(const WorkerRequest& request) {
  const std::string& body = request.body;
  if (!webrtc_)
    return detailResponse(
        501, "This worker does not offer WebRTC; it streams WebP pictures over /ws/stream.");
  const auto json = parseJson(body);
  if (!json || !json->is_object() || !json->contains("sdp") || !(*json)["sdp"].is_string() ||
      json->value("type", std::string("offer")) != "offer")
    return detailResponse(400, "Send JSON with the offer's \"sdp\" and \"type\": \"offer\".");
  const auto answer = webrtc_->answer((*json)["sdp"].get<std::string>());
  if (answer.sdp.empty()) return detailResponse(answer.busy ? 409 : 400, answer.error);
  return {200,
          {{"sdp", answer.sdp},
           {"type", "answer"},
           {"sessionId", answer.sessionId},
           {"gpu", deviceName_}}};
}

WorkerResponse WorkerApi::setMode(const WorkerRequest& request) {
  const std::string& body = request.body;
  const auto json = parseJson(body);
  if (!json || !json->is_object() || !json->contains("mode") || !(*json)["mode"].is_string())
    return detailResponse(400, "Send JSON with a \"mode\": \"faceswap_hd\" or \"liveportrait\".");
  const auto name = (*json)["mode"].get<std::string>();
  const auto mode = parseMode(name);
  if (!mode)
    return detailResponse(400, "Unknown mode " + quoted(name) +
                                   ": this worker offers \"faceswap_hd\" and \"liveportrait\".");
  session_.setMode(*mode);
  return {200, {{"ok", true}, {"mode", modeName(*mode)}}};
}

WorkerResponse WorkerApi::setAvatar(const WorkerRequest& request) {
  const auto boundary = multipartBoundary(request.contentType);
  if (!boundary)
    return detailResponse(
        415, "Send the avatar as multipart/form-data with the picture in the field \"image\".");
  const auto form = parseMultipart(request.body, *boundary, limits_.form);
  if (!form.error.empty()) return detailResponse(400, form.error);
  const FormPart* image = nullptr;
  for (const auto& part : form.parts)
    if (part.name == "image") image = &part;
  if (!image)
    return detailResponse(400, "The form has no field \"image\" holding the avatar picture.");
  auto decoded = decodeUpload(image->data, limits_.picture);
  if (decoded.bgr.empty()) return detailResponse(decoded.tooLarge ? 413 : 400, decoded.error);

  auto avatar = std::make_shared<Avatar>();
  avatar->picture = std::move(decoded.bgr);
  {
    std::lock_guard lock(finderMutex_);
    avatar->face = finder_.find(avatar->picture);
  }
  const bool face = avatar->face.has_value();
  const int width = avatar->picture.cols, height = avatar->picture.rows;
  session_.setAvatar(std::move(avatar));
  return {200, {{"ok", true}, {"width", width}, {"height", height}, {"face", face}}};
}

}  // namespace brivana::worker
