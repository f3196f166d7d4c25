// The chat screen's voice pieces as its life cycle drives them: the overlay and the recording of
// hold-to-talk, the files, the speech client and the player of read-aloud.
#pragma once

#include "chat/ChatVoice.h"

class ReadAloud;
class VoiceInput;

class ChatVoicePieces final : public ChatVoice {
public:
    ChatVoicePieces(VoiceInput& input, ReadAloud& readAloud);

    void hideOverlay() override;
    void cancelRecording() override;
    void removeStaleVoiceFiles(qint64 nowMs) override;
    void deleteFile(const QString& path) override;
    std::optional<SpeechService> speechService() const override;
    void closeSpeechClient() override;
    void onPlaybackCompleted(std::function<void()> callback) override;
    void dispose() override;

private:
    VoiceInput& input_;
    ReadAloud& readAloud_;
};
