#pragma once
// The server's endpoints over an in-memory database and a private voice folder, with one signed-in
// account. Speech comes from a stand-in that makes silence of a length that grows with the text, so
// the length limits are reached without espeak-ng's milliseconds per call.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts.h"
#include "api.h"
#include "config.h"
#include "db.h"
#include "speech.h"
#include "voice_store.h"

namespace brivana::fuzz {

class SilentSpeech : public server::Synthesizer {
 public:
  static constexpr int kSampleRate = 1000;
  static constexpr std::size_t kSamplesPerByte = 100;
  server::Speech synthesize(const std::string& text, const server::VoiceSpec&, double maxSeconds) override {
    server::Speech speech;
    speech.sampleRate = kSampleRate;
    const auto limit = std::size_t(maxSeconds * kSampleRate);
    const std::size_t wanted = text.size() * kSamplesPerByte;
    speech.cutShort = wanted > limit;
    speech.samples.assign(std::min(wanted, limit), 0);
    return speech;
  }
};

class ServerUnderFuzz {
 public:
  static ServerUnderFuzz& instance() {
    static ServerUnderFuzz server;
    return server;
  }

  // The clock moves on a second for every input, so the rate limits refill as they would in use.
  void nextInput() { nowMs_ += 1000; }

 private:
  std::int64_t nowMs_ = 1'700'000'000'000;

 public:
  server::ServerConfig config;
  server::Database db{":memory:"};
  server::AccountStore accounts{db, server::PasswordCost::minimal()};
  server::VoiceStore voices;
  SilentSpeech speech;
  server::Api api;
  server::SessionInfo session;

 private:
  ServerUnderFuzz()
      : voices(db, folder()),
        api(config, accounts, voices, speech, [this] { return nowMs_; }),
        session(accounts.signUp("fuzz@example.com", "correct horse 1", "192.0.2.1", nowMs_).session) {
    std::atexit([] { std::filesystem::remove_all(folder()); });
  }
  static std::filesystem::path folder() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("brivana-fuzz-voices-" + std::to_string(getpid()));
    return path;
  }
};

}  // namespace brivana::fuzz
