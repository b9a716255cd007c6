// Simli's talking avatar: its video and voice come back as one stream.
#include "engines/simli_engine.h"

#include <algorithm>
#include <cmath>

#include "backend/backend.h"
#include "protocol/generated/simli.h"

namespace brivana::engines {

namespace {

// Connect waits this long, at most, for the avatar's video after the kit started.
constexpr int kHandOverTries = 20;
constexpr int kHandOverIntervalMs = 150;

}  // namespace

protocol::HttpRequest simliTokenRequest(std::string requestId, const EngineConnectOptions& options) {
  protocol::SimliTokenRequest body;
  if (options.faceId && !options.faceId->empty()) body.faceId = *options.faceId;
  // The backend is told "Bearer " even when signed out, and refuses it itself.
  return backend::request<protocol::endpoints::SimliToken>(std::move(requestId), options.vpsUrl, body,
                                                           options.authToken, backend::TokenAbsent::SendEmptyBearer);
}

std::optional<std::string> readSimliToken(const protocol::HttpResponse& answer, EngineConnectOptions& options) {
  if (answer.networkError || answer.status == 0) return "";
  const Json body = backend::readJsonBody(answer.body);
  const auto token = body.find("sessionToken");
  const bool hasToken = token != body.end() && token->is_string() && !token->get<std::string>().empty();
  if (!backend::isSuccessStatus(answer.status) || !hasToken)
    return backend::errorText(answer.status, body, "Failed to authorize Simli 30fps session");
  options.sessionToken = token->get<std::string>();
  const auto ice = body.find("iceServers");
  options.iceServers = ice != body.end() && ice->is_array() ? *ice : Json(nullptr);
  return std::nullopt;
}

std::vector<std::uint8_t> clipToPcm16(std::span<const float> interleaved, int channels, double sampleRate) {
  channels = std::max(1, channels);
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  std::vector<double> mono(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      const float s = interleaved[f * channels + c];
      sum += std::isfinite(s) ? s : 0.0;  // a missing value counts as silence
    }
    mono[f] = sum / channels;
  }
  const double rate = sampleRate > 0 ? sampleRate : kSimliSampleRate;
  const double duration = static_cast<double>(frames) / rate;
  const size_t out = std::max<size_t>(1, static_cast<size_t>(std::ceil(duration * kSimliSampleRate - 1e-9)));
  const double step = rate / kSimliSampleRate;  // source frames per output frame
  auto at = [&](double position) {
    if (mono.empty()) return 0.0;
    const double clamped = std::clamp(position, 0.0, static_cast<double>(mono.size() - 1));
    const auto i = static_cast<size_t>(clamped);
    const double f = clamped - static_cast<double>(i);
    return i + 1 < mono.size() ? mono[i] + (mono[i + 1] - mono[i]) * f : mono[i];
  };
  std::vector<std::uint8_t> pcm(out * 2);
  for (size_t k = 0; k < out; ++k) {
    double s;
    if (step > 1) {
      // Downsampling: the mean of the source frames this output frame covers, so what lies above
      // the new Nyquist rate is damped rather than folded back.
      const size_t from = static_cast<size_t>(std::floor(k * step));
      const size_t to = std::min(mono.size(), std::max(from + 1, static_cast<size_t>(std::floor((k + 1) * step))));
      double sum = 0;
      for (size_t i = from; i < to; ++i) sum += mono[i];
      s = to > from ? sum / static_cast<double>(to - from) : 0.0;
    } else {
      s = at(k * step);
    }
    s = std::clamp(s, -1.0, 1.0);
    const auto value = static_cast<std::int16_t>(std::lround(s < 0 ? s * 32768 : s * 32767));
    pcm[2 * k] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xff);
    pcm[2 * k + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
  }
  return pcm;
}

// Named only by the engine table (engine_choice.cpp), hence extern.
extern const EngineDescriptor kSimliEngine{
    .kind = EngineName::Simli,
    .provider = &protocol::ProviderFlags::simli,
    .connectOptions = [](const EngineConnectOptions& o) -> Json {
      return Json(protocol::SimliConnectOptions{o.sessionToken, o.iceServers, o.localStream, o.listenToMic,
                                                kHandOverTries, kHandOverIntervalMs});
    },
    .liveStateForStatus = liveStateByName,
    .telemetryOnStream = protocol::LiveTelemetry{protocol::TelemetryState::Live, 30, 120, "1280x720"},
    .reportsTelemetry = false,
    .connectedText = [](const Json&, const std::string&) -> std::string {
      return "Simli 30fps Live Avatar connected — speak or translate live!";
    },
    .failureFallback = "Simli connection failed.",
    .sessionErrorFallback = "Simli 30fps stream error",
    .credential = CredentialStep{
        [](std::string requestId, EngineConnectOptions& options) {
          return CredentialAsk{simliTokenRequest(std::move(requestId), options), std::nullopt};
        },
        readSimliToken},
    .speaksAudio = true,
};

}  // namespace brivana::engines
