#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace brivana::worker::fixtures {

// The studio's side of a WebRTC call: a webrtcbin that sends a picture as a VP8 camera track and
// counts the pictures that come back.
class Offerer {
 public:
  // Sends `picture` `fps` times a second; without one, GStreamer's moving test pattern at 640×480.
  explicit Offerer(const cv::Mat& picture = {}, int fps = 15);
  ~Offerer();
  Offerer(const Offerer&) = delete;
  Offerer& operator=(const Offerer&) = delete;

  // The offer with every candidate, as the studio posts it after gathering.
  std::string offer();
  // Takes the worker's answer; false when it is no SDP.
  bool accept(const std::string& answerSdp);

  std::atomic<int> pictures{0};  // received
  std::atomic<int> width{0}, height{0};

 private:
  static void onPad(GstElement*, GstPad* pad, void* self);
  void feed(cv::Mat picture, int fps);

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::atomic<bool> feeding_{true};
  std::thread feeder_;
};

}  // namespace brivana::worker::fixtures
