// The live session's part for the cloud engine's Flux frame loop: its driver ticks the pump and
// reports sends, answers and errors; the flow, the give-up, the telemetry and the token minting
// through the backend are decided here.
#include "engines/fal_token.h"
#include "account/account.h"
#include "live/live_session.h"
#include "preferences/preferences.h"

namespace brivana {

namespace {
constexpr const char* kFalTokenOwner = "falToken";
}  // namespace

void LiveSession::ownFluxRoutes() {
  runtime_.requests().own(kFalTokenOwner,
                          [this](std::uint64_t sequence, const protocol::HttpResponse& e) { onFalToken(sequence, e); });
}

void LiveSession::onEvent(const protocol::FluxFrameTick& e) {
  runtime_.viewUnchanged();
  if (!isCurrent(e.generation)) return;
  const auto crop = fluxLoop_.onTick(runtime_.now(), e.cameraWidth, e.cameraHeight);
  if (crop)
    runtime_.emit(protocol::FluxFrameSend{generation_, crop->x, crop->y, crop->side, engines::kFluxJpegQuality,
                                          engines::fluxRequestFields()});
}

void LiveSession::onEvent(const protocol::FluxFrameSent& e) {
  runtime_.viewUnchanged();
  if (isCurrent(e.generation)) fluxLoop_.onSent(runtime_.now(), e.sent);
}

// Every answer shows its figures and so sets the stage live again after an error.
void LiveSession::onEvent(const protocol::FluxFrameResult& e) {
  const auto figures = isCurrent(e.generation) ? fluxLoop_.onResult(runtime_.now()) : std::nullopt;
  if (figures) {
    showFigures(*figures);
  } else {
    runtime_.viewUnchanged();
  }
}

void LiveSession::onEvent(const protocol::FluxFrameError& e) {
  if (!isCurrent(e.generation)) return;
  fluxLoop_.onError();
  showFluxFailure(engines::fluxErrorText(e.message));
}

// Only the picture in flight is forgotten: nothing is shown.
void LiveSession::onEvent(const protocol::FluxConnectionClosed& e) {
  runtime_.viewUnchanged();
  if (isCurrent(e.generation)) fluxLoop_.onError();
}

// The loop keeps running and the engine stays the one look changes go to: unlike a failed
// session, the next answer brings the stage back.
void LiveSession::showFluxFailure(const std::string& message) {
  runtime_.toast(message, ToastTone::Error);
  setState(TelemetryState::Error);
}

void LiveSession::onEvent(const protocol::FluxTokenNeeded& e) {
  if (!isCurrent(e.generation)) {
    // A connection of a stopped attempt: its kit must not wait for ever.
    runtime_.emit(protocol::FluxTokenMinted{e.generation, e.ticket, false, "", ""});
    return;
  }
  const std::string requestId = runtime_.requests().next(kFalTokenOwner);
  fluxTokenTickets_[RouteId::parse(requestId)->sequence] = e.ticket;
  runtime_.emit(engines::falTokenRequest(requestId, preferences_.state().settings.vpsUrl,
                                         account_.state().authToken.value_or(""), e.app));
}

void LiveSession::onFalToken(std::uint64_t sequence, const protocol::HttpResponse& answer) {
  const auto found = fluxTokenTickets_.find(sequence);
  if (found == fluxTokenTickets_.end()) return;  // asked by an attempt that has ended
  const int ticket = found->second;
  fluxTokenTickets_.erase(found);
  const auto minted = engines::readFalToken(answer);
  if (minted.token) {
    runtime_.viewUnchanged();
    runtime_.emit(protocol::FluxTokenMinted{generation_, ticket, true, *minted.token, ""});
    return;
  }
  fluxLoop_.onError();
  showFluxFailure(minted.error);
  runtime_.emit(protocol::FluxTokenMinted{generation_, ticket, false, "", minted.error});
}

void LiveSession::forgetFluxTokens() {
  for (const auto& [sequence, ticket] : fluxTokenTickets_)
    runtime_.emit(protocol::HttpCancel{RouteId{kFalTokenOwner, sequence}.text()});
  fluxTokenTickets_.clear();
}

}  // namespace brivana
