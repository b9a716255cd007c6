#pragma once
// The studio's stop sequences, which a subsystem may have to run although they reach beyond
// it (a failed Go Live stops everything; a rejected session ends the backend session). The
// studio's router implements them, in the one order the studio stops in.
namespace brivana {

class Teardown {
 public:
  // Everything live stops, in the one order the studio stops in.
  virtual void stopAll() = 0;
  // The speech recogniser, phrase capture and every voice output stop; the avatar voice is off.
  virtual void stopVoice() = 0;
  // Sign-out: everything live stops, the peer room is left and the token forgotten.
  virtual void endBackendSession() = 0;

 protected:
  ~Teardown() = default;
};

}  // namespace brivana
