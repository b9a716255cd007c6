#pragma once
// What every subsystem of the studio reaches besides its own slice and the operations of the
// others: the times of the event being handled, the seeded random source, the command list of
// the running dispatch, toasts, the request and timer tables, blobs and sample blocks.
#include <cstdint>
#include <span>
#include <string>

#include "protocol/protocol.h"
#include "runtime/blob_table.h"
#include "runtime/random.h"
#include "runtime/routes.h"
#include "runtime/sample_blocks.h"
#include "runtime/toasts.h"

namespace brivana {

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  double now() const { return now_; }          // monotonic ms of the event being handled
  double wallNow() const { return wallNow_; }  // wall-clock ms, for ids and file names
  SeededRandom& random() { return random_; }
  const std::string& origin() const { return origin_; }
  const protocol::PlatformCapabilities& capabilities() const { return capabilities_; }

  template <typename Kind>
  void emit(Kind command) { protocol::append(*out_, std::move(command)); }
  void toast(std::string text, ToastTone tone);
  const ToastQueue& toasts() const { return toasts_; }
  // The bytes that came beside the event being handled (StudioCore.dispatchBytes): valid during
  // the dispatch only, empty for every other event.
  std::span<const std::uint8_t> eventBytes() const { return eventBytes_; }
  // Said by a handler that knows it changed nothing the views show (most animation frames).
  void viewUnchanged() { viewUnchanged_ = true; }

  // Where HTTP answers and timer firings go, by the owner their id names. Each subsystem
  // registers its owners once, when it is made.
  Routes<protocol::HttpResponse>& requests() { return requests_; }
  Routes<protocol::TimerFired>& timers() { return timers_; }

  // Bulk data the core holds: a published blob reaches the shell once, under its id, and is
  // released when nothing in the core refers to it any more. A blob the shell made and named in
  // an event is released the same way.
  BlobId publishBlob(Blob blob);
  void releaseBlob(const BlobId& id);
  const BlobTable& blobs() const { return blobs_; }
  // The subsystem that consumes a kind of sample block; the last owner of a kind keeps it.
  void ownSamples(SampleKind kind, SampleSinks::Consumer consumer) { samples_.own(kind, std::move(consumer)); }

  // ---- the dispatch entry's side ----
  // The shell's start: the random seed, the page's origin and what the platform offers.
  void start(std::uint64_t seed, std::string origin, protocol::PlatformCapabilities capabilities);
  // The times (and bytes) of the event about to be handled.
  void enter(double now, double wallNow, std::span<const std::uint8_t> bytes = {}) {
    now_ = now;
    wallNow_ = wallNow;
    eventBytes_ = bytes;
  }
  void leave() { eventBytes_ = {}; }
  // Hands a sample block to the consumer of its kind; false when none consumes that kind.
  bool deliverSamples(const SampleBlock& block) { return samples_.deliver(block); }
  // True the first time a block of a kind no one consumes arrives.
  bool firstUnconsumed(SampleKind kind) { return samples_.firstUnconsumed(kind); }
  // Changes whenever the view model may have changed.
  std::uint64_t revision() const { return revision_; }

  // Runs an operation with the command list it appends to: the list of the dispatch that is
  // running, or a fresh one that is returned.
  template <typename F>
  protocol::Commands collect(F&& operation) {
    if (out_) {
      operation();
      return {};
    }
    protocol::Commands commands;
    out_ = &commands;
    viewUnchanged_ = false;
    operation();
    out_ = nullptr;
    if (!viewUnchanged_) ++revision_;
    return commands;
  }

 private:
  SeededRandom random_;
  std::string origin_;
  protocol::PlatformCapabilities capabilities_;
  protocol::Commands* out_ = nullptr;
  std::uint64_t revision_ = 0;
  bool viewUnchanged_ = false;
  double now_ = 0;
  double wallNow_ = 0;
  std::span<const std::uint8_t> eventBytes_;
  ToastQueue toasts_;
  Routes<protocol::HttpResponse> requests_;
  Routes<protocol::TimerFired> timers_;
  BlobTable blobs_;
  SampleSinks samples_;
};

}  // namespace brivana
