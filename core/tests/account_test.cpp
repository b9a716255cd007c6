#include <gtest/gtest.h>

#include "fake_shell.h"

namespace brivana {
namespace {

using testing::FakeShell;

constexpr const char* kServer = "http://127.0.0.1:8787";
constexpr const char* kFlags = R"({"fal":true,"elevenlabs":true})";

std::string answer(const char* token, const char* providers = kFlags) {
  return std::string(R"({"token":")") + token + R"(","email":"ada@example.com","providers":)" +
         providers + R"(,"falLiveModel":"fal-ai/live"})";
}

std::string stored(const char* token, const char* server = kServer) {
  return Json{{"token", token}, {"vpsUrl", server}, {"email", "ada@example.com"}}.dump();
}

Json account(const FakeShell& s) { return s.app.viewModel()["account"]; }

// ---- signing in ----

TEST(SignIn, DeliversTheFlagsKeepsTheTokenOutOfTheViewAndStoresIt) {
  FakeShell s;
  s.start();
  s.send(protocol::SignIn{"", " ada@example.com ", "correct horse", false});
  ASSERT_EQ(s.requests.size(), 1u);
  const auto request = s.requests[0];
  EXPECT_EQ(request.url, std::string(kServer) + "/api/auth/sign-in");
  EXPECT_EQ(Json::parse(*request.body), (Json{{"email", "ada@example.com"}, {"password", "correct horse"}}));
  EXPECT_FALSE(request.headers.count("Authorization"));
  EXPECT_EQ(account(s)["status"], "signingIn");

  s.send(protocol::HttpResponse{request.requestId, 200, answer("tok-1"), false});
  EXPECT_EQ(account(s)["status"], "signedIn");
  EXPECT_EQ(account(s)["email"], "ada@example.com");
  EXPECT_EQ(s.app.account().state().authToken, "tok-1");
  EXPECT_EQ(s.app.liveSession().state().engineMode, EngineMode::Cloud) << "the provider rule runs on delivery";
  EXPECT_EQ(s.app.account().state().providers.falLiveModel, "fal-ai/live");
  EXPECT_EQ(s.toastTexts().back(), "Signed in as ada@example.com");
  auto store = s.last<protocol::CredentialStore>();
  ASSERT_TRUE(store);
  EXPECT_EQ(Json::parse(store->value), Json::parse(stored("tok-1")));
  const std::string view = s.app.viewModel().dump();
  EXPECT_EQ(view.find("tok-1"), std::string::npos);
  EXPECT_EQ(view.find("correct horse"), std::string::npos);
  EXPECT_EQ(s.storage_.count(kSettingsStorageKey), 0u) << "same server: settings untouched";
}

TEST(SignIn, AnotherServerAddressBecomesTheBaseUrlWithoutAToast) {
  FakeShell s;
  s.start();
  s.send(protocol::OpenSettings{});
  const int drawer = s.app.preferences().state().settingsDrawerGeneration;
  s.send(protocol::SignIn{"https://studio.example.com", "ada@example.com", "pw", true});
  EXPECT_EQ(s.requests.back().url, "https://studio.example.com/api/auth/sign-up");
  s.send(protocol::HttpResponse{s.requests.back().requestId, 200, answer("tok-2", "{}"), false});
  EXPECT_EQ(s.app.preferences().state().settings.vpsUrl, "https://studio.example.com");
  EXPECT_EQ(parseJson(s.storage_.at(kSettingsStorageKey)).value()["vpsUrl"],
            "https://studio.example.com");
  EXPECT_EQ(s.toastTexts(), std::vector<std::string>{"Account created — signed in as ada@example.com"});
  EXPECT_EQ(s.requests.size(), 1u) << "a fresh token needs no confirmation";
  EXPECT_EQ(s.app.liveSession().state().engineMode, EngineMode::Demo);
  EXPECT_GT(s.app.preferences().state().settingsDrawerGeneration, drawer) << "the dialog restarts from the new settings";
  EXPECT_TRUE(s.app.preferences().state().settingsOpen);
}

TEST(SignIn, FailuresShowTheServersReasonAndKeepTheStudioSignedOut) {
  struct Case {
    protocol::SignIn request;
    int status;
    const char* body;
    bool networkError;
    const char* error;
  } cases[] = {
      {{"", "ada@example.com", "wrong", false}, 401, R"({"error":"Email or password is incorrect"})",
       false, "Email or password is incorrect"},
      {{"", "ada@example.com", "pw", true}, 403, "{}", false, "Could not create the account (403)"},
      {{"", "ada@example.com", "pw", false}, 502, "<html>", false, "Sign-in failed (502)"},
      {{"", "ada@example.com", "pw", false}, 200, R"({"providers":{}})", false, "Sign-in failed (200)"},
      {{"", "ada@example.com", "pw", false}, 0, "", true, "Could not reach the server at http://127.0.0.1:8787"},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    s.send(c.request);
    s.send(protocol::HttpResponse{s.requests.back().requestId, c.status, c.body, c.networkError});
    EXPECT_EQ(account(s)["status"], "signedOut") << c.error;
    EXPECT_EQ(account(s)["error"], c.error);
    EXPECT_FALSE(s.app.account().state().authToken);
    EXPECT_FALSE(s.last<protocol::CredentialStore>());
  }
  FakeShell empty;
  empty.start();
  empty.send(protocol::SignIn{"", "  ", "pw", false});
  empty.send(protocol::SignIn{"ftp://x", "a@b.c", "pw", false});
  EXPECT_TRUE(empty.requests.empty());
  EXPECT_EQ(account(empty)["error"], "The server address starts with https:// or http://");
}

// ---- a stored session ----

TEST(StoredSession, IsConfirmedAtStartWithItsServer) {
  FakeShell s;
  s.start();
  EXPECT_TRUE(s.last<protocol::CredentialRead>());
  s.send(protocol::CredentialLoaded{stored("tok-3"), true});
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].url, std::string(kServer) + "/api/auth/session");
  EXPECT_EQ(s.requests[0].headers.at("Authorization"), "Bearer tok-3");
  EXPECT_EQ(account(s)["status"], "confirming");
  EXPECT_FALSE(s.app.account().state().authToken) << "not used before the server confirms it";
  s.send(protocol::HttpResponse{s.requests[0].requestId, 200,
                                R"({"email":"ada@example.com","providers":{"simli":true}})", false});
  EXPECT_EQ(account(s)["status"], "signedIn");
  EXPECT_EQ(s.app.account().state().authToken, "tok-3");
  EXPECT_EQ(s.app.liveSession().state().engineMode, EngineMode::Cloud);
  EXPECT_TRUE(s.toastTexts().empty()) << "a confirmed session says nothing";
  EXPECT_EQ(account(s)["credentialStore"], true);
}

TEST(StoredSession, RefusedEndsQuietlyUnreachableSaysSoOnce) {
  FakeShell refused;
  refused.start();
  refused.send(protocol::CredentialLoaded{stored("old"), true});
  refused.send(protocol::HttpResponse{refused.requests[0].requestId, 401, R"({"error":"expired"})", false});
  EXPECT_EQ(account(refused)["status"], "signedOut");
  EXPECT_TRUE(account(refused)["error"].is_null());
  EXPECT_TRUE(refused.toastTexts().empty());
  EXPECT_TRUE(refused.last<protocol::CredentialForget>());

  FakeShell offline;
  offline.start();
  offline.send(protocol::CredentialLoaded{stored("tok"), true});
  offline.send(protocol::HttpResponse{offline.requests[0].requestId, 0, "", true});
  EXPECT_EQ(account(offline)["status"], "signedOut");
  EXPECT_FALSE(offline.app.account().state().authToken);
  EXPECT_FALSE(offline.last<protocol::CredentialForget>()) << "kept for the next start";
  EXPECT_EQ(offline.toastTexts(),
            std::vector<std::string>{"Brivana server unreachable — running in Demo Preview"});
  // A later change of server confirms again; a second failure stays quiet.
  offline.run(offline.app.changeBaseUrl("http://127.0.0.1:9999"));
  ASSERT_EQ(offline.requests.size(), 2u);
  EXPECT_EQ(offline.requests[1].url, "http://127.0.0.1:9999/api/auth/session");
  offline.send(protocol::HttpResponse{offline.requests[1].requestId, 503, "", false});
  EXPECT_EQ(offline.toastTexts().size(), 1u);
}

TEST(StoredSession, ASessionOfAnotherServerOrDamagedTextIsIgnored) {
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(stored("tok", "https://elsewhere.example")),
        std::optional<std::string>("not json"), std::optional<std::string>(R"({"token":5})"),
        std::optional<std::string>(R"({"token":"tok","vpsUrl":5,"email":["x"]})"),
        std::optional<std::string>()}) {
    FakeShell s;
    s.start();
    s.send(protocol::CredentialLoaded{text, false});
    EXPECT_TRUE(s.requests.empty()) << text.value_or("(none)");
    EXPECT_EQ(account(s)["status"], "signedOut");
    EXPECT_EQ(account(s)["credentialStore"], false);
  }
}

TEST(SignUpProbe, AsksTheBackendWhetherItTakesNewAccounts) {
  struct Case {
    int status;
    const char* body;
    bool offerSignUp;
  } cases[] = {{200, R"({"ok":true,"signUp":true})", true},
               {200, R"({"ok":true,"signUp":false})", false},
               {200, R"({"ok":true})", true},
               {0, "", true}};
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    ASSERT_EQ(s.probes.size(), 1u);
    EXPECT_EQ(s.probes[0].url, std::string(kServer) + "/health");
    EXPECT_TRUE(s.probes[0].headers.empty());
    s.send(protocol::HttpResponse{s.probes[0].requestId, c.status, c.body, c.status == 0});
    EXPECT_EQ(account(s)["offerSignUp"], c.offerSignUp) << c.body;
  }
  // An answer from the previous server is not taken for the new one.
  FakeShell moved;
  moved.start();
  const auto old = moved.probes[0];
  moved.run(moved.app.changeBaseUrl("https://other.example"));
  moved.send(protocol::HttpResponse{old.requestId, 200, R"({"signUp":false})", false});
  EXPECT_EQ(account(moved)["offerSignUp"], true);
  EXPECT_EQ(moved.probes.back().url, "https://other.example/health");
}

// ---- refreshing the flags ----

// Signed in with `providers`, the studio in cloud mode.
struct SignedIn : FakeShell {
  explicit SignedIn(const char* providers) {
    start();
    send(protocol::SignIn{"", "ada@example.com", "pw", false});
    send(protocol::HttpResponse{requests.back().requestId, 200, answer("tok-9", providers), false});
    send(protocol::ChangeEngineMode{protocol::EngineMode::Cloud});
  }
};
std::string session(const char* providers) {
  return std::string(R"({"email":"ada@example.com","providers":)") + providers + "}";
}
void captureCamera(FakeShell& s) {
  s.send(protocol::MediaCaptured{s.last<protocol::MediaCapture>()->requestId, protocol::MediaStreamInfo{"cam", 1, 1}});
}

TEST(ProviderRefresh, GoLiveChoosesTheEngineWithTheBackendsCurrentFlags) {
  // The owner added a Decart key after the user signed in with no video provider.
  SignedIn s(R"({"elevenlabs":true})");
  s.send(protocol::StartLive{});
  const auto refresh = s.requests.back();
  EXPECT_EQ(refresh.method, "GET");
  EXPECT_EQ(refresh.url, std::string(kServer) + "/api/auth/session");
  EXPECT_EQ(refresh.headers.at("Authorization"), "Bearer tok-9");
  captureCamera(s);
  EXPECT_FALSE(s.last<protocol::EngineConnect>()) << "the choice waits for the answer";
  EXPECT_TRUE(s.answerPending("providerRefresh", 200, session(R"({"elevenlabs":true,"decart":true})")));
  EXPECT_TRUE(s.app.account().state().providers.decart);
  s.answerEngineCredential();
  ASSERT_TRUE(s.last<protocol::EngineConnect>());
  EXPECT_EQ(s.last<protocol::EngineConnect>()->engine, protocol::EngineName::Decart);
  EXPECT_EQ(std::count_if(s.requests.begin(), s.requests.end(),
                          [](const auto& r) { return r.url.ends_with("/api/auth/session"); }),
            1)
      << "one request per Go Live";
}

TEST(ProviderRefresh, AFailureOrNoAnswerKeepsTheLastKnownFlags) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    double waitMs;  // the clock moves on without an answer
  } cases[] = {
      {"unreachable", 0, "", 0},
      {"server error", 503, R"({"error":"down"})", 0},
      {"session refused", 401, R"({"error":"expired"})", 0},
      {"no answer in time", -1, "", 4000},
  };
  for (const auto& c : cases) {
    SignedIn s(R"({"fal":true})");
    s.send(protocol::StartLive{});
    if (c.status >= 0) {
      captureCamera(s);
      s.answerPending("providerRefresh", c.status, c.body);
    } else {
      captureCamera(s);
      s.advanceTo(s.now + c.waitMs - 1);
      EXPECT_FALSE(s.last<protocol::EngineConnect>()) << c.name;
      s.advanceTo(s.now + 1);
    }
    EXPECT_TRUE(s.app.account().state().providers.fal) << c.name;
    EXPECT_EQ(s.app.account().state().authToken, "tok-9") << c.name;
    ASSERT_TRUE(s.last<protocol::EngineConnect>()) << c.name;
    EXPECT_EQ(s.last<protocol::EngineConnect>()->engine, protocol::EngineName::Cloud) << c.name;
  }
}

TEST(ProviderRefresh, AnswersAfterStopStartNothingAndANewProviderChoosesTheCloud) {
  // Stopped while waiting: the answer only updates the flags.
  SignedIn s(R"({"fal":true})");
  s.send(protocol::StartLive{});
  captureCamera(s);
  s.send(protocol::ToggleLive{});
  s.answerPending("providerRefresh", 200, session(R"({"fal":true,"simli":true})"));
  EXPECT_FALSE(s.last<protocol::EngineConnect>());
  EXPECT_TRUE(s.app.account().state().providers.simli);
  EXPECT_EQ(s.app.liveSession().state().telemetry.state, protocol::TelemetryState::Idle);

  // Signed in without a video provider (so on the demo), the owner then adds one: this Go Live
  // already takes the cloud engine, as signing in again would.
  SignedIn added("{}");
  added.send(protocol::ChangeEngineMode{protocol::EngineMode::Demo});
  added.send(protocol::StartLive{});
  captureCamera(added);
  added.answerPending("providerRefresh", 200, session(R"({"fal":true})"));
  EXPECT_FALSE(added.last<protocol::DemoStart>());
  ASSERT_TRUE(added.last<protocol::EngineConnect>());
  EXPECT_EQ(added.last<protocol::EngineConnect>()->engine, protocol::EngineName::Cloud);

  // Flags that stay the same leave a chosen demo alone.
  SignedIn same(R"({"fal":true})");
  same.send(protocol::ChangeEngineMode{protocol::EngineMode::Demo});
  same.send(protocol::StartLive{});
  captureCamera(same);
  same.answerPending("providerRefresh", 200, session(R"({"fal":true})"));
  EXPECT_TRUE(same.last<protocol::DemoStart>());
  EXPECT_EQ(same.app.liveSession().state().engineMode, protocol::EngineMode::Demo);
}

TEST(ProviderRefresh, CheckingTheConnectionRefreshesTheSettingsChips) {
  SignedIn s("{}");
  s.send(protocol::OpenSettings{});
  s.send(protocol::CheckConnection{});
  EXPECT_EQ(s.app.viewModel()["settingsDrawer"]["chips"][0]["active"], false);
  ASSERT_TRUE(s.answerPending("providerRefresh", 200, session(R"({"fal":true})")));
  EXPECT_EQ(s.app.viewModel()["settingsDrawer"]["chips"][0]["active"], true) << "Live Avatar";
  // Signed out there is nothing to ask about.
  FakeShell out;
  out.start();
  out.send(protocol::OpenSettings{});
  out.send(protocol::CheckConnection{});
  EXPECT_FALSE(out.answerPending("providerRefresh"));
}

// ---- signing out ----

TEST(SignOut, EndsTheBackendSession) {
  FakeShell s;
  s.start();
  s.send(protocol::SignIn{"", "ada@example.com", "pw", false});
  s.send(protocol::HttpResponse{s.requests.back().requestId, 200, answer("tok-9"), false});
  s.send(protocol::StartLive{});
  s.answerPending("providerRefresh");
  s.send(protocol::MediaCaptured{s.last<protocol::MediaCapture>()->requestId,
                                 protocol::MediaStreamInfo{"cam", 1, 1}});
  ASSERT_TRUE(s.last<protocol::EngineConnect>()) << "cloud engine chosen by the flags";
  const size_t mark = s.log.size();
  s.send(protocol::SignOut{});
  const auto types = s.typesSince(mark);
  const auto has = [&](const char* type) { return std::find(types.begin(), types.end(), type) != types.end(); };
  EXPECT_TRUE(has("engineDisconnect") && has("streamRelease")) << "stop-all ran";
  EXPECT_TRUE(has("credentialForget"));
  EXPECT_EQ(s.requests.back().url, std::string(kServer) + "/api/auth/sign-out");
  EXPECT_EQ(s.requests.back().headers.at("Authorization"), "Bearer tok-9");
  EXPECT_FALSE(s.app.account().state().authToken);
  EXPECT_EQ(s.app.peerLink().state().roomStatus, RoomStatus::Disconnected);
  EXPECT_EQ(s.app.liveSession().state().telemetry.state, TelemetryState::Idle);
  EXPECT_FALSE(s.app.account().state().providers.fal) << "no session, no providers";
  EXPECT_EQ(s.app.liveSession().state().engineMode, EngineMode::Cloud) << "never switched back on its own";
  EXPECT_EQ(account(s)["status"], "signedOut");
  EXPECT_EQ(s.toastTexts().back(), "Signed out");
}

TEST(SignIn, AnOvertakenAnswerIsDropped) {
  FakeShell s;
  s.start();
  s.send(protocol::CredentialLoaded{stored("old"), true});
  const auto confirm = s.requests[0];
  s.send(protocol::SignIn{"", "ada@example.com", "pw", false});
  s.send(protocol::HttpResponse{s.requests.back().requestId, 200, answer("new"), false});
  s.send(protocol::HttpResponse{confirm.requestId, 401, "{}", false});
  EXPECT_EQ(s.app.account().state().authToken, "new");
  EXPECT_EQ(account(s)["status"], "signedIn");
}

}  // namespace
}  // namespace brivana
