#include <gtest/gtest.h>

#include "protocol/protocol.h"

namespace brivana::protocol {
namespace {

TEST(Protocol, EverySampleEventRoundTrips) {
  for (const auto& sample : contractSamples()["events"]) {
    auto parsed = eventFromJson(sample);
    ASSERT_TRUE(parsed.event) << sample.dump() << ": " << parsed.error;
    EXPECT_EQ(eventToJson(*parsed.event), sample);
  }
}

TEST(Protocol, MalformedEventsAreRefusedWithAReason) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"now":1})", "event without a type"},
      {R"({"type":"warp"})", "unknown event type: warp"},
      {R"({"type":"timerFired","id":5})", "bad timerFired event"},
      {R"({"type":"storageLoaded","key":"k","value":3})", "bad storageLoaded event"},
  };
  for (const auto& c : cases) {
    auto parsed = eventFromJson(Json::parse(c.json));
    EXPECT_FALSE(parsed.event) << c.json;
    EXPECT_EQ(parsed.error.rfind(c.reason, 0), 0u) << parsed.error;
  }
}

TEST(Protocol, CommandsCarryTheirTypeAndFields) {
  HttpRequest request{"r1", "POST", "https://b/x", {{"Content-Type", "application/json"}}, "{}"};
  EXPECT_EQ(commandToJson(request),
            Json::parse(R"({"type":"httpRequest","requestId":"r1","method":"POST","url":"https://b/x",)"
                        R"("headers":{"Content-Type":"application/json"},"body":"{}"})"));
  EXPECT_EQ(commandToJson(StorageRead{"k"}), Json::parse(R"({"type":"storageRead","key":"k"})"));
}

}  // namespace
}  // namespace brivana::protocol
