#include "studio/studio_context.h"

#include "studio/studio_app.h"

namespace brivana {

StudioContext::StudioContext(StudioApp& app) : app_(app) {}

LiveSession& StudioContext::liveSession() { return app_.liveSession_; }
const LiveSession& StudioContext::liveSession() const { return app_.liveSession_; }
Recording& StudioContext::recording() { return app_.recording_; }
const Recording& StudioContext::recording() const { return app_.recording_; }
Account& StudioContext::account() { return app_.account_; }
const Account& StudioContext::account() const { return app_.account_; }
Preferences& StudioContext::preferences() { return app_.preferences_; }
const Preferences& StudioContext::preferences() const { return app_.preferences_; }
Layout& StudioContext::layout() { return app_.layout_; }
const Layout& StudioContext::layout() const { return app_.layout_; }
Looks& StudioContext::looks() { return app_.looks_; }
const Looks& StudioContext::looks() const { return app_.looks_; }
VoiceOutput& StudioContext::voiceOutput() { return app_.voiceOutput_; }
const VoiceOutput& StudioContext::voiceOutput() const { return app_.voiceOutput_; }
PhraseCapture& StudioContext::phraseCapture() { return app_.phraseCapture_; }
LiveVoice& StudioContext::liveVoice() { return app_.liveVoice_; }
const LiveVoice& StudioContext::liveVoice() const { return app_.liveVoice_; }
const VoiceState& StudioContext::voice() const { return app_.liveVoice_.state(); }
LiveSpeechRecognizer& StudioContext::speechRecognizer() { return app_.speechRecognizer_; }
PeerLink& StudioContext::peerLink() { return app_.peerLink_; }
const PeerLink& StudioContext::peerLink() const { return app_.peerLink_; }

void StudioContext::stopAll() { app_.applyStopAll(); }
void StudioContext::stopVoice() { app_.stopVoice(); }
void StudioContext::endBackendSession() { app_.applyEndBackendSession(); }

}  // namespace brivana
