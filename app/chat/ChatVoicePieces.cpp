/*
 * Passes the screen's voice calls on to two objects held by reference, which must outlive this
 * one. Overlay and recording belong to the hold-to-talk input; files, speech client and playback
 * belong to the read-aloud. Disposal reaches both.
 */
#include "chat/ChatVoicePieces.h"

#include "chat/ReadAloud.h"
#include "chat/StaleVoiceFiles.h"
#include "chat/VoiceInput.h"
#include "core/Launch.h"
#include "core/Logging.h"

ChatVoicePieces::ChatVoicePieces(VoiceInput& input, ReadAloud& readAloud)
    : input_(input)
    , readAloud_(readAloud) {}

void ChatVoicePieces::hideOverlay() {
    input_.hideVoiceOverlay();
}

void ChatVoicePieces::cancelRecording() {
    VoiceInput* input = &input_;
    // The cancel is launched, not awaited, so the recording may still be ending when this returns.
    // The work holds a plain pointer, so the input must exist until then.
    launch(logVoice, "voice recording cancel", [input] { return input->cancelRecording(); });
}

void ChatVoicePieces::removeStaleVoiceFiles(qint64 nowMs) {
    staleVoiceFiles::remove(readAloud_.temporaryBase(), nowMs);
}

void ChatVoicePieces::deleteFile(const QString& path) {
    ReadAloud::deleteFile(path);
}

std::optional<SpeechService> ChatVoicePieces::speechService() const {
    return readAloud_.speechService();
}

void ChatVoicePieces::closeSpeechClient() {
    readAloud_.closeSpeechClient();
}

void ChatVoicePieces::onPlaybackCompleted(std::function<void()> callback) {
    readAloud_.onPlaybackCompleted(std::move(callback));
}

void ChatVoicePieces::dispose() {
    input_.dispose();
    input_.invalidate();
    readAloud_.invalidate();
    readAloud_.dispose();
}
