// The backend sign-in: confirming a stored session, signing in or up, signing out. The token
// travels only in requests and in the credential store; it never reaches web storage or the
// view model.
#include "backend/backend.h"
#include "studio/studio_app.h"
#include "studio/text.h"

namespace brivana {

namespace {

ProviderFlags flagsFromAnswer(const Json& body) {
  ProviderFlags flags = providerFlagsFromJson(body.value("providers", Json::object()));
  if (body.contains("falLiveModel") && body["falLiveModel"].is_string())
    flags.falLiveModel = body["falLiveModel"].get<std::string>();
  return flags;
}

// What the credential store keeps: the token with the server and account it belongs to.
std::string credentialText(const std::string& token, const std::string& vpsUrl,
                           const std::string& email) {
  return Json{{"token", token}, {"vpsUrl", vpsUrl}, {"email", email}}.dump();
}
}  // namespace

void StudioApp::onEvent(const protocol::CredentialLoaded& e) {
  state_.account.credentialStore = e.available;
  auto stored = e.value ? parseJson(*e.value) : std::nullopt;
  if (!stored || !stored->is_object() || !(*stored)["token"].is_string()) return;
  const std::string token = (*stored)["token"].get<std::string>();
  // A session belongs to the server that issued it.
  if (token.empty() || textField(*stored, "vpsUrl") != preferences_.state().settings.vpsUrl) return;
  pendingToken_ = token;
  state_.account.email = textField(*stored, "email");
  confirmSession();
}

void StudioApp::confirmSession() {
  const auto token = state_.authToken ? state_.authToken : pendingToken_;
  if (!token) return;
  pendingToken_ = token;
  state_.account.status = AccountStatus::Confirming;
  accountAsk_ = AccountAsk::ConfirmSession;
  emit(backend::makeRequest(context_.requests().next(kAccountOwner), "GET",
                            preferences_.state().settings.vpsUrl, "/api/auth/session", std::nullopt, token));
}

// Asks the backend whether it takes new accounts, so the form offers "Create account" only
// where it can work.
void StudioApp::probeSignUp() {
  state_.account.signUpOpen.reset();
  emit(backend::makeRequest(context_.requests().next(kSignUpProbeOwner), "GET", preferences_.state().settings.vpsUrl,
                            "/health", std::nullopt, std::nullopt, {backend::Auth::None}));
}

void StudioApp::onEvent(const protocol::SignIn& e) {
  if (state_.account.status == AccountStatus::SigningIn) return;
  const std::string email(trimmed(e.email));
  std::string server(trimmed(e.serverUrl));
  if (server.empty()) server = preferences_.state().settings.vpsUrl;
  state_.account.error.reset();
  if (email.empty() || e.password.empty()) {
    state_.account.error = "Enter your email and password";
    return;
  }
  if (!server.starts_with("http://") && !server.starts_with("https://")) {
    state_.account.error = "The server address starts with https:// or http://";
    return;
  }
  state_.account.status = AccountStatus::SigningIn;
  state_.account.creatingAccount = e.createAccount;
  state_.account.email = email;
  accountAsk_ = AccountAsk::SignIn;
  signInServer_ = server;
  emit(backend::makeRequest(context_.requests().next(kAccountOwner), "POST",
                            server, e.createAccount ? "/api/auth/sign-up" : "/api/auth/sign-in",
                            Json{{"email", email}, {"password", e.password}}, std::nullopt,
                            {backend::Auth::None}));
}

void StudioApp::onEvent(const protocol::SignOut&) {
  if (state_.authToken) {
    // Ending the server's copy is a courtesy: signed out here either way.
    emit(backend::makeRequest(context_.requests().next(kSignOutOwner), "POST",
                              preferences_.state().settings.vpsUrl, "/api/auth/sign-out", Json::object(),
                              state_.authToken));
  }
  applyEndBackendSession();
  forgetSession();
  toast("Signed out", ToastTone::Info);
}

// No session any more: no token, no providers, nothing kept for the next start.
void StudioApp::forgetSession() {
  state_.authToken.reset();
  pendingToken_.reset();
  state_.providers = {};
  state_.account.status = AccountStatus::SignedOut;
  state_.account.email.clear();
  state_.account.error.reset();
  emit(protocol::CredentialForget{});
}

void StudioApp::onEvent(const protocol::CredentialStored& e) {
  state_.account.credentialStore = e.ok || e.available;
}

void StudioApp::onSignUpProbeAnswer(std::uint64_t sequence, const protocol::HttpResponse& e) {
  // Only the newest probe speaks for the current server.
  if (!context_.requests().isNewest(kSignUpProbeOwner, sequence)) return;
  const Json body = backend::readJsonBody(e.body);
  if (backend::isSuccessStatus(e.status) && body.contains("signUp") && body["signUp"].is_boolean())
    state_.account.signUpOpen = body["signUp"].get<bool>();
}

void StudioApp::onAccountAnswer(std::uint64_t sequence, const protocol::HttpResponse& e) {
  // An older answer has been overtaken.
  if (!context_.requests().isNewest(kAccountOwner, sequence)) return;
  if (accountAsk_ == AccountAsk::ConfirmSession) {
    onSessionConfirmed(e);
  } else {
    onSignInAnswer(e);
  }
}

void StudioApp::onSessionConfirmed(const protocol::HttpResponse& e) {
  const Json body = backend::readJsonBody(e.body);
  if (backend::isSuccessStatus(e.status)) {
    state_.authToken = pendingToken_;
    state_.account.status = AccountStatus::SignedIn;
    if (body.contains("email") && body["email"].is_string())
      state_.account.email = body["email"].get<std::string>();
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
  state_.account.status = AccountStatus::SignedOut;
  if (!state_.account.unreachableReported) {
    state_.account.unreachableReported = true;
    toast("Brivana server unreachable — running in Demo Preview", ToastTone::Info);
  }
}

void StudioApp::onSignInAnswer(const protocol::HttpResponse& e) {
  const std::string server = signInServer_;
  const bool creating = state_.account.creatingAccount;
  state_.account.creatingAccount = false;
  const Json body = backend::readJsonBody(e.body);
  const bool ok = backend::isSuccessStatus(e.status) && body.contains("token") &&
                  body["token"].is_string() && !body["token"].get<std::string>().empty();
  if (!ok) {
    state_.account.status = AccountStatus::SignedOut;
    state_.account.error =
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
  state_.account.status = AccountStatus::SignedIn;
  state_.account.error.reset();
  if (body.contains("email") && body["email"].is_string())
    state_.account.email = body["email"].get<std::string>();
  applyProviders(flagsFromAnswer(body));
  emit(protocol::CredentialStore{credentialText(token, preferences_.state().settings.vpsUrl, state_.account.email)});
  toast((creating ? "Account created — signed in as " : "Signed in as ") + state_.account.email,
        ToastTone::Success);
}

}  // namespace brivana
