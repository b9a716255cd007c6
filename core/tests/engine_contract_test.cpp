#include <gtest/gtest.h>

#include <set>

#include "engines/engine_contract.h"

namespace brivana::engines {
namespace {

std::set<std::string> keys(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

TEST(EngineContract, EachEngineIsGivenOnlyTheOptionsItReads) {
  EngineConnectOptions o;
  o.vpsUrl = "https://b";
  o.localStream = "cam";
  struct Case {
    EngineKind kind;
    std::set<std::string> fields;
  } cases[] = {
      {EngineKind::Gpu, {"vpsUrl", "authToken", "mode", "avatarImageSource", "localStream"}},
      {EngineKind::Simli, {"vpsUrl", "authToken", "localStream", "listenToMic", "faceId"}},
      {EngineKind::Decart,
       {"vpsUrl", "authToken", "apiKey", "modelId", "prompt", "enhancePrompt", "avatarImage", "mirror",
        "localStream"}},
      {EngineKind::Cloud,
       {"vpsUrl", "authToken", "endpointId", "prompt", "avatarImageUrl", "backgroundPrompt",
        "backgroundImageUrl", "localStream"}},
  };
  for (const auto& c : cases) {
    const Json sent = connectOptionsFor(c.kind, o);
    EXPECT_EQ(keys(sent), c.fields) << protocol::toString(c.kind);
    EXPECT_EQ(sent["localStream"], "cam");
  }
  EXPECT_EQ(connectOptionsFor(EngineKind::Cloud, o)["authToken"], "") << "signed out: empty token";
  EXPECT_TRUE(connectOptionsFor(EngineKind::Decart, o)["authToken"].is_null())
      << "the credential request goes without a token";
}

}  // namespace
}  // namespace brivana::engines
