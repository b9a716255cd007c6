/*
 * Runs the sending end of a WebRTC call inside the test process: a live picture is encoded as VP8
 * and offered, and the video that comes back is decoded and counted. The constructor starts the
 * pipeline; offer() must then come before accept(), because an answer only applies to a local
 * offer already set. Returned video arrives on GStreamer's own threads, where onPad() attaches a
 * decoding branch whose callback updates the atomic counters that a caller can poll.
 */
#include "webrtc_offerer.h"

#include <chrono>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

namespace brivana::worker::fixtures {

using namespace std::chrono_literals;

namespace {

constexpr const char* kSending =
    "vp8enc deadline=1 cpu-used=16 threads=2 keyframe-max-dist=30 ! rtpvp8pay pt=96 ! "
    "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! "
    "webrtcbin name=offerer bundle-policy=max-bundle";

// Consumes the caller's reference, so the reply can't be read afterwards; offer() waits by hand
// where it needs the reply.
void await(GstPromise* promise) {
  gst_promise_wait(promise);
  gst_promise_unref(promise);
}

}  // namespace

Offerer::Offerer(const cv::Mat& picture, int fps) {
  gst_init(nullptr, nullptr);
  const std::string source =
      picture.empty()
          ? "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=" +
                std::to_string(fps) + "/1 ! videoconvert ! "
          : "appsrc name=camera is-live=true format=time do-timestamp=true "
            "caps=video/x-raw,format=BGR,width=" +
                std::to_string(picture.cols) + ",height=" + std::to_string(picture.rows) +
                ",framerate=" + std::to_string(fps) + "/1 ! videoconvert ! ";
  pipeline_ = gst_parse_launch((source + kSending).c_str(), nullptr);
  webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "offerer");
  // Connected before PLAYING so that no pad can appear unseen.
  g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&Offerer::onPad), this);
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  // The captured Mat shares its pixels with the caller's, so they must not be changed while the
  // thread runs.
  if (!picture.empty()) feeder_ = std::thread([this, picture, fps] { feed(picture, fps); });
}

Offerer::~Offerer() {
  // The feeder uses pipeline_, so it is joined before the pipeline stops; stopping that in turn
  // ends the callbacks that hold this object.
  feeding_ = false;
  if (feeder_.joinable()) feeder_.join();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(webrtc_);
  gst_object_unref(pipeline_);
}

void Offerer::feed(cv::Mat picture, int fps) {
  GstElement* camera = gst_bin_get_by_name(GST_BIN(pipeline_), "camera");
  // The buffer is filled as one block, so a view into a larger picture, whose rows have gaps, is
  // packed first.
  const cv::Mat bytes = picture.isContinuous() ? picture : picture.clone();
  const gsize size = bytes.total() * bytes.elemSize();
  auto next = std::chrono::steady_clock::now();
  while (feeding_) {
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(frame, 0, bytes.data, size);
    // The push takes ownership of the frame, hence no unref here.
    gst_app_src_push_buffer(GST_APP_SRC(camera), frame);
    // Counting from the previous deadline rather than from now keeps push time from adding up; 15
    // fps gives steps of 66666 µs. fps must be above zero.
    next += std::chrono::microseconds(1000000 / fps);
    std::this_thread::sleep_until(next);
  }
  gst_object_unref(camera);
}

std::string Offerer::offer() {
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
  gst_promise_wait(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                    &offer, nullptr);
  // The extracted offer is a copy of its own, so the promise and its reply can go.
  gst_promise_unref(promise);
  promise = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-local-description", offer, promise);
  await(promise);
  gst_webrtc_session_description_free(offer);
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  // Setting the local description starts gathering. The wait ends after 150 × 20 ms, about 3 s,
  // even if gathering is incomplete.
  for (int i = 0; i < 150 && state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE; ++i) {
    std::this_thread::sleep_for(20ms);
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
  }
  // Read back from webrtcbin because the first offer was created before gathering began.
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc_, "local-description", &local, nullptr);
  gchar* text = gst_sdp_message_as_text(local->sdp);
  std::string sdp = text;
  g_free(text);
  gst_webrtc_session_description_free(local);
  return sdp;
}

bool Offerer::accept(const std::string& answerSdp) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(answerSdp.c_str(), &sdp) != GST_SDP_OK) return false;
  // The description takes over sdp, so freeing the answer below frees both.
  GstWebRTCSessionDescription* answer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise);
  await(promise);
  gst_webrtc_session_description_free(answer);
  return true;
}

void Offerer::onPad(GstElement*, GstPad* pad, void* data) {
  auto* self = static_cast<Offerer*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* branch = gst_parse_bin_from_description(
      "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGR ! appsink name=seen "
      "sync=false",
      TRUE, nullptr);
  // TRUE above exposes the queue's open input as the bin's "sink" pad, which is linked at the end.
  GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "seen");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
    auto* offerer = static_cast<Offerer*>(user);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      // The size is stored before the count rises, so whoever sees a new picture can already read
      // its size.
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
  // A branch added to a running pipeline doesn't start by itself; it is started before linking so
  // that data meets active elements.
  gst_element_sync_state_with_parent(branch);
  GstPad* sinkPad = gst_element_get_static_pad(branch, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

}  // namespace brivana::worker::fixtures
