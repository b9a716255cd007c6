#include "account/account.h"

#include "backend/backend.h"
#include "backend/provider_flags.h"
#include "engines/engine_contract.h"
#include "live/live_session.h"
#include "preferences/preferences.h"
#include "runtime/teardown.h"
#include "runtime/text.h"

namespace brivana {

namespace {

// Where the account's HTTP answers go.
constexpr const char* kAccountOwner = "account";
constexpr const char* kSignUpProbeOwner = "signUpProbe";
constexpr const char* kSignOutOwner = "signOut";
constexpr const char* kProviderRefreshOwner = "providerRefresh";

ProviderFlags flagsFromAnswer(const Json& body) {
  ProviderFlags flags = providerFlagsFromJson(body.value("providers", Json::object()));
  if (body.contains("falLiveModel") && body["falLiveModel"].is_string())
    flags.falLiveModel = body["falLiveModel"].get<std::string>();
  return flags;
}

// What the credential store keeps: the token with the server and account it belongs to.
std::string credentialText(const std::string& token, const std::string& vpsUrl,
                           const std::string& email) {
  return jsonText(Json{{"token", token}, {"vpsUrl", vpsUrl}, {"email", email}});
}
}  // namespace

bool hasDecartKey(const ProviderFlags& p) {
  for (const auto* engine : engines::engineChoice())
    if (p.*engine->provider) return true;
  return false;
}

Account::Account(Runtime& runtime, Teardown& teardown, Preferences& preferences, LiveSession& live)
    : runtime_(runtime), teardown_(teardown), preferences_(preferences), live_(live) {
  runtime_.requests().own(kAccountOwner, [this](std::uint64_t n, const protocol::HttpResponse& e) { onAccountAnswer(n, e); });
  runtime_.requests().own(kSignUpProbeOwner,
                          [this](std::uint64_t n, const protocol::HttpResponse& e) { onSignUpProbeAnswer(n, e); });
  // Signing out ends the server's copy as a courtesy: its answer changes nothing.
  runtime_.requests().own(kSignOutOwner, [](std::uint64_t, const protocol::HttpResponse&) {});
  runtime_.requests().own(kProviderRefreshOwner,
                          [this](std::uint64_t n, const protocol::HttpResponse& e) { onProvidersRefreshed(n, e); });
}

void Account::serverChanged() {
  probeSignUp();
  confirmSession();
}

// Any cloud provider switches to the cloud engine; the studio never switches back to the demo
// on its own.
void Account::applyProviders(const ProviderFlags& providers) {
  state_.providers = providers;
  if (hasDecartKey(providers)) live_.preferCloudEngine();
}

void Account::refreshProviders(std::function<void()> settled) {
  if (settled) refreshWaiters_.push_back(std::move(settled));
  if (!state_.authToken) return settleRefresh();
  refreshToken_ = state_.authToken;
  runtime_.emit(backend::request<protocol::endpoints::Session>(runtime_.requests().next(kProviderRefreshOwner),
                                                              preferences_.state().settings.vpsUrl, refreshToken_));
}

void Account::onProvidersRefreshed(std::uint64_t sequence, const protocol::HttpResponse& e) {
  if (!runtime_.requests().isNewest(kProviderRefreshOwner, sequence)) return;
  // Answers about a session that has since ended, or been replaced, change nothing.
  if (refreshToken_ == state_.authToken && backend::isSuccessStatus(e.status)) {
    const bool cloudBefore = hasDecartKey(state_.providers);
    state_.providers = flagsFromAnswer(backend::readJsonBody(e.body));
    // Only a provider that has just become available moves the user to the cloud engine: a
    // refresh must not undo a choice of the demo made while the flags stayed the same.
    if (!cloudBefore && hasDecartKey(state_.providers)) live_.preferCloudEngine();
  }
  refreshToken_.reset();
  settleRefresh();
}

void Account::settleRefresh() {
  auto waiters = std::move(refreshWaiters_);
  refreshWaiters_.clear();
  for (auto& settled : waiters) settled();
}

void Account::onEvent(const protocol::CredentialLoaded& e) {
  state_.credentialStore = e.available;
  auto stored = e.value ? parseJson(*e.value) : std::nullopt;
  if (!stored || !stored->is_object() || !(*stored)["token"].is_string()) return;
  const std::string token = (*stored)["token"].get<std::string>();
  // A session belongs to the server that issued it.
  if (token.empty() || textField(*stored, "vpsUrl") != preferences_.state().settings.vpsUrl) return;
  pendingToken_ = token;
  state_.email = textField(*stored, "email");
  confirmSession();
}

void Account::confirmSession() {
  const auto token = state_.authToken ? state_.authToken : pendingToken_;
  if (!token) return;
  pendingToken_ = token;
  state_.status = AccountStatus::Confirming;
  accountAsk_ = AccountAsk::ConfirmSession;
  runtime_.emit(backend::request<protocol::endpoints::Session>(runtime_.requests().next(kAccountOwner),
                                                              preferences_.state().settings.vpsUrl, token));
}

void Account::probeSignUp() {
  state_.signUpOpen.reset();
  runtime_.emit(backend::request<protocol::endpoints::Health>(runtime_.requests().next(kSignUpProbeOwner),
                                                             preferences_.state().settings.vpsUrl, std::nullopt));
}

void Account::onEvent(const protocol::SignIn& e) {
  if (state_.status == AccountStatus::SigningIn) return;
  const std::string email(trimmed(e.email));
  std::string server(trimmed(e.serverUrl));
  if (server.empty()) server = preferences_.state().settings.vpsUrl;
  state_.error.reset();
  if (email.empty() || e.password.empty()) {
    state_.error = "Enter your email and password";
    return;
  }
  if (!server.starts_with("http://") && !server.starts_with("https://")) {
    state_.error = "The server address starts with https:// or http://";
    return;
  }
  state_.status = AccountStatus::SigningIn;
  state_.creatingAccount = e.createAccount;
  state_.email = email;
  accountAsk_ = AccountAsk::SignIn;
  signInServer_ = server;
  const protocol::SignInRequest body{email, e.password};
  const auto requestId = runtime_.requests().next(kAccountOwner);
  runtime_.emit(e.createAccount ? backend::request<protocol::endpoints::SignUp>(requestId, server, body, std::nullopt)
                                : backend::request<protocol::endpoints::SignIn>(requestId, server, body, std::nullopt));
}

void Account::onEvent(const protocol::SignOut&) {
  if (state_.authToken) {
    // Ending the server's copy is a courtesy: signed out here either way.
    runtime_.emit(backend::request<protocol::endpoints::SignOut>(runtime_.requests().next(kSignOutOwner),
                                                                 preferences_.state().settings.vpsUrl, {},
                                                                 state_.authToken));
  }
  teardown_.endBackendSession();
  forgetSession();
  runtime_.toast("Signed out", ToastTone::Info);
}

// No session any more: no token, no providers, nothing kept for the next start.
void Account::forgetSession() {
  state_.authToken.reset();
  pendingToken_.reset();
  state_.providers = {};
  state_.status = AccountStatus::SignedOut;
  state_.email.clear();
  state_.error.reset();
  runtime_.emit(protocol::CredentialForget{});
}

void Account::onEvent(const protocol::CredentialStored& e) {
  state_.credentialStore = e.ok || e.available;
}

void Account::onSignUpProbeAnswer(std::uint64_t sequence, const protocol::HttpResponse& e) {
  // Only the newest probe speaks for the current server.
  if (!runtime_.requests().isNewest(kSignUpProbeOwner, sequence)) return;
  const Json body = backend::readJsonBody(e.body);
  if (backend::isSuccessStatus(e.status) && body.contains("signUp") && body["signUp"].is_boolean())
    state_.signUpOpen = body["signUp"].get<bool>();
}

void Account::onAccountAnswer(std::uint64_t sequence, const protocol::HttpResponse& e) {
  // An older answer has been overtaken.
  if (!runtime_.requests().isNewest(kAccountOwner, sequence)) return;
  if (accountAsk_ == AccountAsk::ConfirmSession) {
    onSessionConfirmed(e);
  } else {
    onSignInAnswer(e);
  }
}

void Account::onSessionConfirmed(const protocol::HttpResponse& e) {
  const Json body = backend::readJsonBody(e.body);
  if (backend::isSuccessStatus(e.status)) {
    state_.authToken = pendingToken_;
    state_.status = AccountStatus::SignedIn;
    if (body.contains("email") && body["email"].is_string())
      state_.email = body["email"].get<std::string>();
    applyProviders(flagsFromAnswer(body));
    return;
  }
  if (e.status == 401 || e.status == 403) {
    // The server no longer knows the session: signed out, quietly.
    forgetSession();
    return;
  }
  // Unreachable or failing: the stored session is kept for the next start; meanwhile the
  // studio runs without the backend, and says so once.
  state_.authToken.reset();
  state_.status = AccountStatus::SignedOut;
  if (!state_.unreachableReported) {
    state_.unreachableReported = true;
    runtime_.toast("Brivana server unreachable — running in Demo Preview", ToastTone::Info);
  }
}

void Account::onSignInAnswer(const protocol::HttpResponse& e) {
  const std::string server = signInServer_;
  const bool creating = state_.creatingAccount;
  state_.creatingAccount = false;
  const Json body = backend::readJsonBody(e.body);
  const bool ok = backend::isSuccessStatus(e.status) && body.contains("token") &&
                  body["token"].is_string() && !body["token"].get<std::string>().empty();
  if (!ok) {
    state_.status = AccountStatus::SignedOut;
    state_.error =
        e.networkError ? "Could not reach the server at " + server
                       : backend::errorText(e.status, body,
                                            creating ? "Could not create the account" : "Sign-in failed");
    return;
  }
  const std::string token = body["token"].get<std::string>();
  if (server != preferences_.state().settings.vpsUrl) {
    preferences_.adoptServer(server);
    probeSignUp();
    // The open dialog's working copy must not carry the old address back on save.
    preferences_.renewDrawer();
  }
  state_.authToken = token;
  pendingToken_ = token;
  state_.status = AccountStatus::SignedIn;
  state_.error.reset();
  if (body.contains("email") && body["email"].is_string())
    state_.email = body["email"].get<std::string>();
  applyProviders(flagsFromAnswer(body));
  runtime_.emit(protocol::CredentialStore{credentialText(token, preferences_.state().settings.vpsUrl, state_.email)});
  runtime_.toast((creating ? "Account created — signed in as " : "Signed in as ") + state_.email,
        ToastTone::Success);
}

void Account::fillView(protocol::ViewModel& v) const {
  v.signedIn = state_.authToken.has_value();
  v.providers = state_.providers;
  v.hasDecartKey = hasDecartKey(state_.providers);
  v.account = {
      .status = state_.status,
      .email = state_.email,
      .error = state_.error,
      .creatingAccount = state_.creatingAccount,
      .credentialStore = state_.credentialStore,
      // Offered unless the backend has said it takes no new accounts.
      .offerSignUp = state_.signUpOpen.value_or(true),
  };
}

}  // namespace brivana
