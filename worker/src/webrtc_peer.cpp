#include "webrtc_peer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#define GST_USE_UNSTABLE_API  // webrtcbin's library marks itself unstable
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <opencv2/imgproc.hpp>

#include "modes.h"

namespace brivana::worker {

namespace {

// The camera is decoded and processed at the width the picture stream's face swap uses; the answer
// track is 16:9 at the same width.
constexpr int kWorkWidth = 640;
const cv::Size kTrackSize(640, 360);
constexpr auto kGatheringLimit = std::chrono::milliseconds(3000);

bool gstReady() {
  static const bool ready = [] {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    for (const char* name : {"webrtcbin", "nicesrc", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay",
                             "appsrc", "appsink", "videoconvert", "videoscale"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (!factory) return false;
      gst_object_unref(factory);
    }
    return true;
  }();
  return ready;
}

std::string randomId() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) id += kHex[random() % 16];
  return id;
}

// The payload number the offer gives VP8, so the track sent back uses the same; none without VP8.
int vp8Payload(const GstSDPMessage* sdp) {
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      int payload = 0;
      char codec[32] = {0};
      if (g_strcmp0(attribute->key, "rtpmap") == 0 && attribute->value &&
          std::sscanf(attribute->value, "%d %31[^/]", &payload, codec) == 2 &&
          g_ascii_strcasecmp(codec, "VP8") == 0)
        return payload;
    }
  }
  return -1;
}

// A picture of another shape, fitted into the track on a blurred, darkened copy of itself, as the
// studio's own painter does for the picture stream.
cv::Mat fitOnBackdrop(const cv::Mat& picture, cv::Size size) {
  if (picture.size() == size) return picture;
  const double cover =
      std::max(double(size.width) / picture.cols, double(size.height) / picture.rows);
  const double fit =
      std::min(double(size.width) / picture.cols, double(size.height) / picture.rows);
  cv::Mat covered, backdrop(size, CV_8UC3), fitted;
  cv::resize(picture, covered, {}, cover, cover, cv::INTER_AREA);
  covered(cv::Rect((covered.cols - size.width) / 2, (covered.rows - size.height) / 2, size.width,
                   size.height))
      .copyTo(backdrop);
  cv::GaussianBlur(backdrop, backdrop, {0, 0}, 13);
  backdrop.convertTo(backdrop, -1, 0.45);
  cv::resize(picture, fitted, {}, fit, fit, cv::INTER_AREA);
  fitted.copyTo(backdrop(cv::Rect((size.width - fitted.cols) / 2, (size.height - fitted.rows) / 2,
                                  fitted.cols, fitted.rows)));
  return backdrop;
}

template <typename T>
struct GstDeleter {
  void operator()(T* p) const { gst_object_unref(p); }
};

}  // namespace

struct WebRtcPeers::Peer {
  std::string id;
  std::uint64_t stream = 0;
  StudioSession* session = nullptr;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* out = nullptr;  // appsrc of the answer track
  std::mutex processing;      // streaming threads hand pictures over one at a time
  std::unique_ptr<PictureProcessor> processor;
  // Set at the answer, then at every camera picture.
  std::atomic<std::chrono::steady_clock::rep> lastPicture{
      std::chrono::steady_clock::now().time_since_epoch().count()};

  ~Peer() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }

  // On the camera branch's streaming thread.
  static GstFlowReturn onCameraPicture(GstAppSink* sink, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstVideoInfo info;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // Nothing may be thrown into GStreamer's thread: it would end the worker.
      try {
        const cv::Mat camera(GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_WIDTH(&info), CV_8UC3,
                             map.data, GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        peer->answerPicture(camera);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "webrtc %s: %s\n", peer->id.c_str(), e.what());
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  // Throws what the processing throws; nothing is sent then.
  void answerPicture(const cv::Mat& camera) {
    lastPicture = std::chrono::steady_clock::now().time_since_epoch().count();
    std::lock_guard lock(processing);
    const auto state = session->snapshot();
    cv::Mat picture =
        fitOnBackdrop(processor->process(camera, state.mode, state.avatar), kTrackSize);
    if (!picture.isContinuous()) picture = picture.clone();
    const gsize bytes = picture.total() * picture.elemSize();
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(frame, 0, picture.data, bytes);
    gst_app_src_push_buffer(GST_APP_SRC(out), frame);
  }

  // A remote track arrived: decode it into pictures of the working width.
  static void onIncomingPad(GstElement*, GstPad* pad, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GError* error = nullptr;
    // Scaled before the colour conversion, which then runs on a sixth of a 1080p picture; a lost
    // packet asks the studio for a key frame rather than decoding damage until the next one.
    const std::string description =
        "queue ! rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec threads=2 ! "
        "videoscale ! "
        "video/x-raw,width=" +
        std::to_string(kWorkWidth) +
        " ! videoconvert ! video/x-raw,format=BGR ! appsink name=camera max-buffers=1 drop=true "
        "sync=false "
        "emit-signals=false";
    GstElement* branch = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!branch) {
      std::fprintf(stderr, "webrtc %s: %s\n", peer->id.c_str(),
                   error ? error->message : "no camera branch");
      if (error) g_error_free(error);
      return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "camera");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Peer::onCameraPicture;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, peer, nullptr);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(peer->pipeline), branch);
    gst_element_sync_state_with_parent(branch);
    GstPad* sinkPad = gst_element_get_static_pad(branch, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
  }
};

namespace {

// Waits for a webrtcbin promise; its reply, or none when it failed.
const GstStructure* awaitPromise(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
  return gst_promise_get_reply(promise);
}

}  // namespace

WebRtcPeers::WebRtcPeers(StudioSession& session, std::filesystem::path cascadeDir,
                         std::chrono::milliseconds idleLimit)
    : session_(session),
      cascadeDir_(std::move(cascadeDir)),
      idleLimit_(idleLimit),
      watcher_([this] { closeIdlePeers(); }) {}

WebRtcPeers::~WebRtcPeers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  std::lock_guard lock(mutex_);
  for (auto& [_, peer] : peers_) session_.endStream(peer->stream);
  peers_.clear();
}

void WebRtcPeers::closeIdlePeers() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(
      lock, std::min<std::chrono::milliseconds>(idleLimit_ / 4, std::chrono::seconds(1)),
      [this] { return stopping_; })) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto limit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(idleLimit_).count();
    std::vector<std::shared_ptr<Peer>> idle;
    for (auto it = peers_.begin(); it != peers_.end();) {
      if (now - it->second->lastPicture > limit) {
        idle.push_back(std::move(it->second));
        it = peers_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    for (auto& peer : idle) {
      std::fprintf(stderr, "webrtc %s: no camera pictures for %lld ms, closed\n", peer->id.c_str(),
                   static_cast<long long>(idleLimit_.count()));
      session_.endStream(peer->stream);
    }
    idle.clear();  // the pipelines stop here, outside the lock
    lock.lock();
  }
}

bool WebRtcPeers::available() {
  return gstReady();
}

WebRtcAnswer WebRtcPeers::answer(const std::string& offerSdp) {
  if (!gstReady()) return {"", "", "WebRTC is not available on this worker."};
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(offerSdp.c_str(), &sdp) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp) == 0) {
    if (sdp) gst_sdp_message_free(sdp);
    return {"", "", "The offer is not an SDP description."};
  }
  const int payload = vp8Payload(sdp);
  if (payload < 0) {
    gst_sdp_message_free(sdp);
    return {"", "", "The offer has no VP8 video, the codec this worker sends and receives."};
  }

  auto peer = std::make_shared<Peer>();
  peer->id = randomId();
  peer->session = &session_;
  peer->processor = std::make_unique<PictureProcessor>(FaceFinder(cascadeDir_));
  // A peer yields its claim to a newer stream: a studio whose WebRTC did not come up falls back to
  // the picture stream at once, before its disconnect may have arrived.
  const auto stream =
      session_.beginStream([this, id = peer->id] { close(id); }, StudioSession::Claim::yields);
  if (!stream) {
    gst_sdp_message_free(sdp);
    return {"", "", "This worker is already streaming to another studio.", true};
  }
  peer->stream = *stream;

  const std::string description =
      "webrtcbin name=webrtc bundle-policy=max-bundle "
      "appsrc name=out is-live=true format=time do-timestamp=true "
      "caps=video/x-raw,format=BGR,width=" +
      std::to_string(kTrackSize.width) + ",height=" + std::to_string(kTrackSize.height) +
      ",framerate=30/1 ! videoconvert ! queue max-size-buffers=2 leaky=downstream ! "
      "vp8enc deadline=1 cpu-used=16 threads=2 end-usage=cbr target-bitrate=1500000 "
      "keyframe-max-dist=60 ! "
      "rtpvp8pay pt=" +
      std::to_string(payload) +
      " ! application/x-rtp,media=video,encoding-name=VP8,payload=" + std::to_string(payload) +
      " ! webrtc.";
  GError* error = nullptr;
  peer->pipeline = gst_parse_launch(description.c_str(), &error);
  if (!peer->pipeline || error) {
    std::fprintf(stderr, "webrtc: %s\n", error ? error->message : "no pipeline");
    if (error) g_error_free(error);
    gst_sdp_message_free(sdp);
    session_.endStream(peer->stream);
    return {"", "", "The worker could not set up WebRTC."};
  }
  peer->webrtc = gst_bin_get_by_name(GST_BIN(peer->pipeline), "webrtc");
  peer->out = gst_bin_get_by_name(GST_BIN(peer->pipeline), "out");
  gst_object_unref(peer->webrtc);  // the pipeline holds them for the peer's life
  gst_object_unref(peer->out);
  g_signal_connect(peer->webrtc, "pad-added", G_CALLBACK(&Peer::onIncomingPad), peer.get());
  gst_element_set_state(peer->pipeline, GST_STATE_PLAYING);

  auto fail = [&](const char* why) {
    session_.endStream(peer->stream);
    return WebRtcAnswer{"", "", why};
  };
  GstWebRTCSessionDescription* offer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(peer->webrtc, "set-remote-description", offer, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(offer);

  promise = gst_promise_new();
  g_signal_emit_by_name(peer->webrtc, "create-answer", nullptr, promise);
  GstWebRTCSessionDescription* answer = nullptr;
  if (const GstStructure* reply = awaitPromise(promise))
    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  gst_promise_unref(promise);
  if (!answer) return fail("The worker could not answer the offer.");
  promise = gst_promise_new();
  g_signal_emit_by_name(peer->webrtc, "set-local-description", answer, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(answer);

  // The studio sends no candidates after its offer, and reads none after this answer: gather them
  // all first.
  const auto deadline = std::chrono::steady_clock::now() + kGatheringLimit;
  GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  while (std::chrono::steady_clock::now() < deadline) {
    g_object_get(peer->webrtc, "ice-gathering-state", &gathering, nullptr);
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(peer->webrtc, "local-description", &local, nullptr);
  if (!local) return fail("The worker could not answer the offer.");
  gchar* text = gst_sdp_message_as_text(local->sdp);
  WebRtcAnswer result{text, peer->id, ""};
  g_free(text);
  gst_webrtc_session_description_free(local);

  peer->lastPicture = std::chrono::steady_clock::now().time_since_epoch().count();
  std::lock_guard lock(mutex_);
  peers_[peer->id] = std::move(peer);
  return result;
}

bool WebRtcPeers::close(const std::string& id) {
  std::shared_ptr<Peer> peer;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return false;
    peer = std::move(it->second);
    peers_.erase(it);
  }
  session_.endStream(peer->stream);
  return true;  // the pipeline stops as the last reference goes
}

}  // namespace brivana::worker
