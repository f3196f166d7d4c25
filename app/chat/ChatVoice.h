// The voice input and read-aloud pieces that the chat screen's life cycle drives: the recorder
// and its overlay, the player and the speech client of a read-aloud, and their temporary files.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// What releasing the hold-to-talk area does.
enum class VoiceReleaseAction { send, cancel, review };

// The speech service of the read-aloud in progress, as the regional rule judges it.
struct SpeechService final {
    QString baseUrl;
    QString ttsModel;
};

class ChatVoice {
public:
    virtual ~ChatVoice() = default;
    // Hold-to-talk's full-screen overlay goes away.
    virtual void hideOverlay() = 0;
    // The recording under way is dropped without a transcription.
    virtual void cancelRecording() = 0;
    // Deletes the temporary audio files left from before the time; never fails.
    virtual void removeStaleVoiceFiles(qint64 nowMs) = 0;
    // Deletes one played temporary file; a failure is ignored.
    virtual void deleteFile(const QString& path) = 0;
    // The speech client of the read-aloud in progress, when there is one.
    virtual std::optional<SpeechService> speechService() const = 0;
    virtual void closeSpeechClient() = 0;
    // The player's completion events go to the callback; an empty one ends the subscription.
    virtual void onPlaybackCompleted(std::function<void()> callback) = 0;
    // The recorder and the player are given up.
    virtual void dispose() = 0;
};
