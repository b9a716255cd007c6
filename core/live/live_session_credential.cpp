// The engines whose record has a credential step (Decart, Simli): the backend is asked for the
// credential before their connect, and the connect goes out with what it gave.
#include "live/live_session.h"

namespace brivana {

namespace {

using engines::EngineName;
using engines::descriptorOf;

constexpr const char* kCredentialOwner = "engineCredential";

}  // namespace

void LiveSession::ownCredentialRoutes() {
  runtime_.requests().own(kCredentialOwner, [this](std::uint64_t sequence, const protocol::HttpResponse& answer) {
    onCredential(sequence, answer);
  });
}

void LiveSession::startEngine(EngineName kind, engines::EngineConnectOptions options) {
  const auto& step = descriptorOf(kind).credential;
  if (!step) {
    sessionOptions_ = options;
    emitEngineConnect(kind, options);
    return;
  }
  // Labels already describe the engine being started while its credential is fetched.
  state_.sessionEngine = kind;
  auto ask = step->ask(runtime_.requests().next(kCredentialOwner), options);
  if (ask.error) return failCloudStart(*ask.error, descriptorOf(kind).failureFallback);
  if (!ask.request) {
    sessionOptions_ = options;
    emitEngineConnect(kind, options);
    return;
  }
  credential_ = PendingCredential{generation_, kind, std::move(options)};
  runtime_.emit(std::move(*ask.request));
}

void LiveSession::onCredential(std::uint64_t sequence, const protocol::HttpResponse& answer) {
  // A stop or a later Go Live overtook it.
  if (!credential_ || !runtime_.requests().isNewest(kCredentialOwner, sequence) ||
      !isCurrent(credential_->generation))
    return;
  auto pending = std::move(*credential_);
  credential_.reset();
  const auto& engine = descriptorOf(pending.kind);
  if (auto error = engine.credential->read(answer, pending.options))
    return failCloudStart(*error, engine.failureFallback);
  sessionOptions_ = pending.options;
  emitEngineConnect(pending.kind, pending.options);
}

}  // namespace brivana
