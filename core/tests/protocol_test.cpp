#include <gtest/gtest.h>

#include "protocol/protocol.h"
#include "protocol/strict_json.h"
#include "studio/text_core.h"

namespace brivana::protocol {
namespace {

TEST(Protocol, EverySampleEventRoundTrips) {
  for (const auto& sample : contractSamples()["events"]) {
    auto parsed = eventFromJson(sample);
    ASSERT_TRUE(parsed.event) << sample.dump() << ": " << parsed.error;
    EXPECT_EQ(eventToJson(*parsed.event), sample);
  }
}

TEST(Protocol, MalformedEventsAreRefusedWithAReasonNamingTheField) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"now":1})", "event without a type"},
      {R"({"type":"warp"})", "unknown event type: warp"},
      {R"({"type":"timerFired","id":5})", "bad timerFired event: field id: expected text"},
      {R"({"type":"storageLoaded","key":"k","value":3})",
       "bad storageLoaded event: field value: expected text"},
      // A nullable field is still sent: null, never left out.
      {R"({"type":"storageLoaded","key":"k"})", "bad storageLoaded event: missing field value"},
      {R"({"type":"timerFired","id":"t","delay":3})", "bad timerFired event: unknown field delay"},
      {R"({"type":"changeTab","tab":"bogus"})",
       "bad changeTab event: field tab: unknown InspectorTab bogus"},
      {R"({"type":"selectDevice","kind":3,"deviceId":"d"})",
       "bad selectDevice event: field kind: expected one of the DeviceRole names"},
      {R"({"type":"engineStatus","engine":"warp","generation":1,"status":"live"})",
       "bad engineStatus event: field engine: unknown EngineName warp"},
      {R"({"type":"engineStatus","engine":"cloud","generation":1.5,"status":"live"})",
       "bad engineStatus event: field generation: expected a whole number"},
      {R"({"type":"start","seed":-1,"origin":"o","capabilities":{}})",
       "bad start event: field seed: whole number out of range"},
      {R"({"type":"start","seed":1,"origin":"o","capabilities":{"mediaCapture":true,"enumerateDevices":true}})",
       "bad start event: field capabilities: missing field recorderVp9Opus"},
      {R"({"type":"mediaDevicesListed","failed":false,"devices":[{"deviceId":"d","kind":null,"label":"","groupId":""}]})",
       "bad mediaDevicesListed event: field devices: [0]: field kind: expected text"},
      {R"({"type":"settingsSaved","settings":[]})",
       "bad settingsSaved event: field settings: expected an object"},
  };
  for (const auto& c : cases) {
    auto parsed = eventFromJson(Json::parse(c.json));
    EXPECT_FALSE(parsed.event) << c.json;
    EXPECT_EQ(parsed.error, c.reason) << c.json;
  }
}

// As the shell meets a refusal: one error in the log, the studio as it was.
TEST(Protocol, ARefusedEventIsOneLoggedErrorAndChangesNothing) {
  TextCore core;
  core.dispatch(R"({"type":"changeTab","now":1,"wallNow":1,"tab":"room"})");
  const std::string before = core.viewModel();
  EXPECT_EQ(Json::parse(core.dispatch(R"({"type":"changeTab","now":2,"wallNow":2,"tab":"bogus"})")),
            Json::parse(R"([{"type":"log","level":"error",)"
                        R"("message":"bad changeTab event: field tab: unknown InspectorTab bogus"}])"));
  EXPECT_EQ(core.viewModel(), before);
  EXPECT_EQ(Json::parse(before)["activeTab"], "room");
}

// Commands are only written by the core, but the shell checks them against the same schema:
// each sample reads back as it was written, and the schema's checks hold on the C++ side too.
template <typename... T>
void expectCommandSamplesRoundTrip(KindList<T...>) {
  (
      [] {
        const Json written = commandToJson(sample(std::in_place_type<T>));
        EXPECT_EQ(written.get<T>(), sample(std::in_place_type<T>)) << written.dump();
      }(),
      ...);
}

TEST(Protocol, EverySampleCommandReadsBackAsWritten) { expectCommandSamplesRoundTrip(CommandKinds::Types{}); }

template <typename T>
std::string readError(const char* json) {
  try {
    (void)Json::parse(json).get<T>();
  } catch (const strict::ParseError& e) {
    return e.what();
  }
  return "read";
}

TEST(Protocol, SchemaChecksHoldOnBothSides) {
  EXPECT_EQ(readError<EngineRelockPose>(R"({"engine":"decart","generation":1})"),
            "field engine: decart is not taken here");
  EXPECT_EQ(readError<TimerStart>(R"({"id":"t","delayMs":-1,"repeat":false})"),
            "field delayMs: below 0");
  EXPECT_EQ(readError<RecorderStart>(
                R"({"recordingId":"r","streamId":"s","mimeType":"video/webm","timesliceMs":0})"),
            "field timesliceMs: below 1");
  Json view = sample(std::in_place_type<ViewModel>);
  EXPECT_EQ(view["micLevels"].size(), 16u) << "a maximal sample honours the list's length";
  view["micLevels"].erase(0);
  EXPECT_THROW((void)view.get<ViewModel>(), strict::ParseError);
}

TEST(Protocol, AnOptionalFieldIsLeftOutWhenEmptyAndNeverNull) {
  ProviderFlags flags;
  EXPECT_FALSE(Json(flags).contains("falLiveModel"));
  flags.falLiveModel = "fal-ai/live";
  EXPECT_EQ(Json(flags)["falLiveModel"], "fal-ai/live");
  EXPECT_EQ(Json(flags).get<ProviderFlags>(), flags);
  Json withNull = flags;
  withNull["falLiveModel"] = nullptr;
  EXPECT_THROW((void)withNull.get<ProviderFlags>(), strict::ParseError);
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
    const auto& loaded = protocol::get<StorageLoaded>(parsed.event->body);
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

// Commands and events hold their value in raw storage: copies must be independent, moves and
// assignments across kinds must leave exactly the new kind, and visiting must see its fields.
TEST(Protocol, ACommandKeepsItsKindAndValueThroughCopiesMovesAndAssignments) {
  const Command request = HttpRequest{"r1", "GET", "https://b/x", {{"Accept", "text/plain"}}, ""};
  const Command read = StorageRead{"key"};

  Command copy = request;
  get_if<HttpRequest>(&copy)->url = "https://b/changed";
  EXPECT_EQ(get_if<HttpRequest>(&request)->url, "https://b/x");
  EXPECT_FALSE(copy == request);

  Command moved = std::move(copy);
  EXPECT_EQ(get_if<HttpRequest>(&moved)->url, "https://b/changed");

  moved = read;  // a request becomes a read: the request's strings are destroyed, not reused
  EXPECT_TRUE(holds_alternative<StorageRead>(moved));
  EXPECT_EQ(get_if<HttpRequest>(&moved), nullptr);
  EXPECT_TRUE(moved == read);
  moved = moved;
  EXPECT_EQ(get<StorageRead>(moved).key, "key");
  EXPECT_THROW((void)get<StorageWrite>(moved), std::logic_error);

  Commands list{request, read, moved};
  list.erase(list.begin());
  std::vector<std::string> types;
  for (const auto& c : list) types.push_back(visit([](const auto& kind) { return std::string(kind.kType); }, c));
  EXPECT_EQ(types, (std::vector<std::string>{"storageRead", "storageRead"}));
  EXPECT_EQ(visit([](const auto& kind) { return commandToJson(kind).dump(); }, request),
            commandToJson(request).dump());
}

}  // namespace
}  // namespace brivana::protocol
