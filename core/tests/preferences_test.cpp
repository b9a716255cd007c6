// The preferences dialog: its connection check and the settings drawer's provider chips.
#include <gtest/gtest.h>

#include "fake_shell.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;

// ---- preferences dialog ----

TEST(ConnectionCheck, ReadsTheHealthAnswer) {
  struct Case {
    int status;
    const char* body;
    bool networkError;
    const char* result;
  } cases[] = {
      {200, R"({"ok":true,"version":"0.1.0"})", false, "Connected to Brivana Cloud"},
      {200, R"({"version":"0.1.0"})", false, "Unexpected response"},
      {200, R"({"ok":false})", false, "Unexpected response"},
      {200, R"({"ok":1})", false, "Connected to Brivana Cloud"},
      {200, "<html>hi</html>", false, "Server unreachable"},
      {503, R"({"ok":true})", false, "Server unreachable"},
      {0, "", true, "Server unreachable"},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    s.run(s.app.changeBaseUrl("http://127.0.0.1:8787//"));
    s.send(protocol::OpenSettings{});
    s.send(protocol::CheckConnection{});
    ASSERT_EQ(s.requests.size(), 1u);
    const auto& request = s.requests[0];
    EXPECT_EQ(request.url, "http://127.0.0.1:8787/health");
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.headers.empty()) << "no Authorization header";
    EXPECT_FALSE(request.body);
    EXPECT_TRUE(s.app.viewModel()["settingsDrawer"]["checking"]);
    s.send(protocol::HttpResponse{request.requestId, c.status, c.body, c.networkError});
    EXPECT_FALSE(s.app.viewModel()["settingsDrawer"]["checking"]) << c.body;
    EXPECT_EQ(s.app.viewModel()["settingsDrawer"]["connectionResult"], c.result) << c.body;
  }
}

TEST(ConnectionCheck, ReopeningClearsTheResultAndDropsAnOldAnswer) {
  FakeShell s;
  s.start();
  s.send(protocol::OpenSettings{});
  s.send(protocol::CheckConnection{});
  const auto first = s.requests.back();
  s.send(protocol::CloseSettings{});
  s.send(protocol::OpenSettings{});
  s.send(protocol::HttpResponse{first.requestId, 200, R"({"ok":true})", false});
  EXPECT_TRUE(s.app.viewModel()["settingsDrawer"]["connectionResult"].is_null());
  EXPECT_FALSE(s.app.viewModel()["settingsDrawer"]["checking"]);
}

TEST(ConnectionCheck, EndsWhenASignInToAnotherServerRecreatesTheDialog) {
  FakeShell s;
  s.start();
  s.send(protocol::OpenSettings{});
  s.send(protocol::CheckConnection{});
  const auto check = s.requests.back();
  s.send(protocol::SignIn{"https://studio.example.com", "ada@example.com", "pw", false});
  s.send(protocol::HttpResponse{s.requests.back().requestId, 200,
                                R"({"token":"t","email":"ada@example.com","providers":{}})", false});
  ASSERT_TRUE(s.app.preferences().state().settingsOpen);
  s.send(protocol::HttpResponse{check.requestId, 200, R"({"ok":true})", false});
  EXPECT_FALSE(s.app.viewModel()["settingsDrawer"]["checking"]);
  EXPECT_EQ(s.app.viewModel()["settingsDrawer"]["connectionResult"], "Connected to Brivana Cloud");
}

TEST(SettingsDrawer, ChipsFollowTheProviderFlags) {
  struct Case {
    const char* flags;
    std::vector<bool> active;  // Live Avatar, Translation, Voice Engine, Pro Video
  } cases[] = {
      {"{}", {false, false, false, false}},
      {R"({"fal":true})", {true, false, false, true}},
      {R"({"decart":true,"gemini":true,"elevenlabs":true})", {true, true, true, false}},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    s.run(s.app.deliverProviders(providerFlagsFromJson(Json::parse(c.flags))));
    const Json chips = s.app.viewModel()["settingsDrawer"]["chips"];
    std::vector<bool> active;
    for (const auto& chip : chips) active.push_back(chip["active"]);
    EXPECT_EQ(active, c.active) << c.flags;
    EXPECT_EQ(chips[0]["label"], "Live Avatar");
    EXPECT_EQ(chips[3]["label"], "Pro Video");
  }
}

}  // namespace
}  // namespace brivana
