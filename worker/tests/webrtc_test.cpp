#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include "webrtc_peer.h"

namespace brivana::worker {
namespace {

using namespace std::chrono_literals;

TEST(StreamClaim, APeerGivesWayToANewerStreamAPictureStreamDoesNot) {
  StudioSession session;
  int peerClosed = 0;
  const auto peer = session.beginStream([&] { ++peerClosed; }, StudioSession::Claim::yields);
  ASSERT_TRUE(peer);
  const auto stream = session.beginStream([] {});
  ASSERT_TRUE(stream);
  EXPECT_EQ(peerClosed, 1);
  EXPECT_FALSE(session.beginStream([] {}, StudioSession::Claim::yields));
  session.endStream(*peer);  // the overtaken peer's late end changes nothing
  EXPECT_TRUE(session.snapshot().streaming);
  session.endStream(*stream);
  EXPECT_FALSE(session.snapshot().streaming);
}

// The studio's side of the call: a webrtcbin that sends a test pattern and counts the pictures it
// gets back.
class Offerer {
 public:
  Offerer() {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=15/1 "
        "! "
        "videoconvert ! vp8enc deadline=1 ! rtpvp8pay pt=96 ! "
        "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! webrtcbin name=offerer "
        "bundle-policy=max-bundle",
        &error);
    if (error) g_error_free(error);
    webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "offerer");
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&Offerer::onPad), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Offerer() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(webrtc_);
    gst_object_unref(pipeline_);
  }

  // The offer with every candidate, as the studio posts it after gathering.
  std::string offer() {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &offer, nullptr);
    gst_promise_unref(promise);
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-local-description", offer, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(offer);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    for (int i = 0; i < 150 && state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE; ++i) {
      std::this_thread::sleep_for(20ms);
      g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    }
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc_, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    return sdp;
  }

  void accept(const std::string& answerSdp) {
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(answerSdp.c_str(), &sdp), GST_SDP_OK);
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
  }

  std::atomic<int> pictures{0};
  std::atomic<int> width{0}, height{0};

 private:
  static void onPad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<Offerer*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* branch = gst_parse_bin_from_description(
        "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGR ! appsink name=seen "
        "sync=false",
        TRUE, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "seen");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
      auto* offerer = static_cast<Offerer*>(user);
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      GstVideoInfo info;
      if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        offerer->width = GST_VIDEO_INFO_WIDTH(&info);
        offerer->height = GST_VIDEO_INFO_HEIGHT(&info);
      }
      gst_sample_unref(sample);
      ++offerer->pictures;
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(self->pipeline_), branch);
    gst_element_sync_state_with_parent(branch);
    GstPad* sinkPad = gst_element_get_static_pad(branch, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
};

TEST(WebRtc, AnswersTheOfferAndSendsTheWorkersPicturesBack) {
  ASSERT_TRUE(WebRtcPeers::available());
  StudioSession session;
  WebRtcPeers peers(session, kDefaultCascadeDir);
  Offerer studio;
  const auto answer = peers.answer(studio.offer());
  ASSERT_FALSE(answer.sdp.empty()) << answer.error;
  EXPECT_FALSE(answer.sessionId.empty());
  EXPECT_TRUE(session.snapshot().streaming);
  studio.accept(answer.sdp);

  for (int i = 0; i < 500 && studio.pictures < 5; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(studio.pictures, 5);
  EXPECT_EQ(studio.width, 640);
  EXPECT_EQ(studio.height, 360);

  EXPECT_TRUE(peers.close(answer.sessionId));
  EXPECT_FALSE(session.snapshot().streaming);
  EXPECT_FALSE(peers.close(answer.sessionId));
}

TEST(WebRtc, RefusesAnOfferItCannotAnswer) {
  StudioSession session;
  WebRtcPeers peers(session, kDefaultCascadeDir);
  EXPECT_FALSE(peers.answer("not an offer").error.empty());
  const std::string audioOnly =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "c=IN IP4 0.0.0.0\r\na=rtpmap:111 opus/48000/2\r\n";
  EXPECT_FALSE(peers.answer(audioOnly).error.empty());
  ASSERT_TRUE(session.beginStream([] {}));  // a picture stream is open
  Offerer studio;
  const auto busy = peers.answer(studio.offer());
  EXPECT_TRUE(busy.busy);
  EXPECT_TRUE(busy.sdp.empty());
}

}  // namespace
}  // namespace brivana::worker
