// The chat's voice pieces as a recording stand-in: counts what the life cycle asked of them and
// lets a test end a playback.
#pragma once

#include "chat/ChatVoice.h"

#include <QStringList>

class RecordingChatVoice final : public ChatVoice {
public:
    void hideOverlay() override { ++overlayHides; }
    void cancelRecording() override { ++recordingCancels; }
    void removeStaleVoiceFiles(qint64 nowMs) override { staleSweeps.push_back(nowMs); }
    void deleteFile(const QString& path) override { deleted.append(path); }
    std::optional<SpeechService> speechService() const override { return speech; }
    void closeSpeechClient() override {
        ++speechCloses;
        speech.reset();
    }
    void onPlaybackCompleted(std::function<void()> callback) override {
        completed = std::move(callback);
    }
    void dispose() override { ++disposals; }

    // The player finished; nothing happens once the subscription ended.
    void finishPlayback() {
        if (completed) {
            completed();
        }
    }

    int overlayHides = 0;
    int recordingCancels = 0;
    std::vector<qint64> staleSweeps;
    QStringList deleted;
    int speechCloses = 0;
    int disposals = 0;
    std::optional<SpeechService> speech;
    std::function<void()> completed;
};
