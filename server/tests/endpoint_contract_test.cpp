// The endpoint table against the real server: each endpoint's maximal sample, built by the core's
// request builder, is answered by the server, and the answer reads with the core's answer reader.
// A field the schema and the server name differently, or type differently, fails here.
#include <gtest/gtest.h>

#include <type_traits>

#include "backend/backend.h"
#include "encoding.h"
#include "loopback_client.h"
#include "vendor_fakes.h"

using namespace brivana;
using loopback::LocalServer;

namespace {

template <class... Endpoints, class Visit>
void forEachEndpoint(protocol::EndpointList<Endpoints...>, Visit&& visit) {
  (visit(std::type_identity<Endpoints>{}), ...);
}

// What the core's request holds, sent as the shell would send it.
loopback::HttpReply send(std::uint16_t port, const protocol::EndpointRow& row, const protocol::HttpRequest& request) {
  loopback::Headers headers(request.headers.begin(), request.headers.end());
  return loopback::request(port, request.method, std::string(row.path), request.body.value_or(""), headers);
}

// The sample with what must be real to be accepted: a clip that is audio, a voice that is registered.
template <class Request, class VoiceId>
Request realSample(const VoiceId& voiceId) {
  auto sample = protocol::sample(std::in_place_type<Request>);
  if constexpr (requires { sample.audioBase64; }) {
    const std::string wav = server::encodeWav(std::vector<std::int16_t>(4800, 900), 24000);
    sample.audioBase64 = server::base64Encode(wav.data(), wav.size());
  }
  if constexpr (requires { sample.voiceId; }) sample.voiceId = voiceId();
  return sample;
}

struct EndpointContract : ::testing::Test {
  loopback::VendorFakes fakes;
  std::unique_ptr<LocalServer> server;

  void SetUp() override {
    ASSERT_TRUE(fakes.running()) << "the vendor fakes did not start (node " << BRIVANA_VENDOR_APIS << ")";
    // Every vendor and the GPU worker configured, so that every answer is the whole one.
    server = std::make_unique<LocalServer>([&](server::ServerConfig& c) {
      loopback::useVendorFakes(c, fakes);
      c.gpuWorkerUrl = "http://127.0.0.1:9";
      c.gpuWorkerToken = "worker-contract";
      c.falLiveModel = "fal-ai/flux-2/klein/realtime";
    });
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

  // A fresh session of the sample account: signing out ends only its own.
  std::string signIn() {
    using SignIn = protocol::endpoints::SignIn;
    const auto sample = protocol::sample(std::in_place_type<SignIn::Request>);
    const auto reply = send(server->port(), SignIn::row, backend::request<SignIn>("sign-in", base(), sample, std::nullopt));
    const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
    return answer.is_object() ? answer.value("token", "") : "";
  }
};

TEST_F(EndpointContract, EverySampleRequestIsAnsweredWithWhatTheAnswerReaderReads) {
  // The endpoints in the table's order: the sample account is made first and signed in to after.
  std::string token, voiceId;
  const auto tokenFor = [&](const protocol::EndpointRow& row) {
    if (token.empty() && row.auth == protocol::EndpointAuth::Bearer) token = signIn();
    // Signing out ends a session of its own.
    return row.path == protocol::endpoints::SignOut::row.path ? signIn() : token;
  };
  // The voice of the samples that name a registered one.
  const auto registeredVoice = [&] {
    using protocol::endpoints::RegisterVoice;
    if (!voiceId.empty()) return voiceId;
    const auto reply = send(server->port(), RegisterVoice::row,
                            backend::request<RegisterVoice>("register", base(), realSample<RegisterVoice::Request>([] { return ""; }),
                                                            tokenFor(RegisterVoice::row)));
    const auto voice = nlohmann::json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(voice.is_object() && voice.contains("voiceId")) << reply.body;
    return voiceId = voice.value("voiceId", "");
  };

  forEachEndpoint(protocol::AllEndpoints{}, [&]<class Endpoint>(std::type_identity<Endpoint>) {
    using Request = typename Endpoint::Request;
    const std::string path(Endpoint::row.path);
    if constexpr (std::is_same_v<typename Endpoint::Answer, protocol::RawAnswer>) {
      return;  // fal's own answers, passed on as fal gives them
    } else {
      protocol::HttpRequest request;
      if constexpr (std::is_same_v<Request, protocol::NoRequest>)
        request = backend::request<Endpoint>(path, base(), tokenFor(Endpoint::row));
      else
        request = backend::request<Endpoint>(path, base(), realSample<Request>(registeredVoice), tokenFor(Endpoint::row));
      const auto reply = send(server->port(), Endpoint::row, request);
      EXPECT_EQ(reply.status, 200) << path << ": " << reply.body.substr(0, 400);
      typename Endpoint::Answer answer;
      const auto body = parseJson(reply.body);
      ASSERT_TRUE(body) << path << ": " << reply.body.substr(0, 400);
      try {
        from_json(*body, answer);
      } catch (const std::exception& e) {
        ADD_FAILURE() << path << " answered what its reader refuses: " << e.what() << "\n" << reply.body.substr(0, 400);
      }
      EXPECT_TRUE(backend::readAnswer<Endpoint>({path, reply.status, reply.body, false})) << path;
    }
  });
}

}  // namespace
