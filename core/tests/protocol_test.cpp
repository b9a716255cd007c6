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

// ---- events as text ----

std::string storageLoadedText(const std::string& escapedValue) {
  return R"({"type":"storageLoaded","now":1,"wallNow":2,"key":"brivana.settings.v1","value":")" +
         escapedValue + R"("})";
}

TEST(EventText, LoneSurrogatesAreRepairedSoTheEventStillArrives) {
  struct Case {
    const char* name;
    const char* escaped;  // as JSON.stringify writes it
    const char* value;    // as the core reads it
  } cases[] = {
      {"lone high", R"(a\ud800b)", "a\xEF\xBF\xBD" "b"},
      {"lone low", R"(\uDC01)", "\xEF\xBF\xBD"},
      {"high at the end", R"(ab\ud83d)", "ab\xEF\xBF\xBD"},
      {"two highs", R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a pair is kept", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"an escaped backslash is no escape", R"(\\ud800)", "\\ud800"},
  };
  for (const auto& c : cases) {
    auto parsed = eventFromText(storageLoadedText(c.escaped));
    ASSERT_TRUE(parsed.event) << c.name << ": " << parsed.error;
    const auto& loaded = std::get<StorageLoaded>(parsed.event->body);
    EXPECT_EQ(loaded.value, c.value) << c.name;
  }
}

TEST(EventText, NestingAndSizePastTheLimitsAreRefused) {
  const std::string deep = R"({"type":"settingsSaved","now":0,"wallNow":0,"settings":{"x":)" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  auto parsed = eventFromText(deep);
  EXPECT_FALSE(parsed.event);
  EXPECT_NE(parsed.error.find("limits"), std::string::npos);
  const std::string big = storageLoadedText(std::string(kMaxJsonBytes, 'a'));
  EXPECT_FALSE(eventFromText(big).event);
  EXPECT_TRUE(eventFromText(storageLoadedText(std::string(1 << 20, 'a'))).event);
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
