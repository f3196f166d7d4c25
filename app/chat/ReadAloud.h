// Reading a reply aloud on the chat screen: the speech of the service the read-aloud setting
// chooses (or the system's own voice) written to a temporary file and played, one reply at a
// time; the playing reply's button stops it. A collaborator on the controller's state; the player
// is made with the screen and given up with it.
#pragma once

#include "chat/ChatReadAloud.h"
#include "chat/ChatVoice.h"
#include "chat/ChatVoiceParts.h"

#include <QMetaObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ChatHomeState;
class SystemVoice;

class ReadAloud final : public ChatReadAloud {
public:
    // A player that has not started by then counts as failed, so the buttons never stay disabled.
    static constexpr int playerStartLimitMs = 10'000;

    ReadAloud(ChatHomeState& state, ChatVoiceParts& parts, SystemVoice* systemVoice);
    ~ReadAloud() override;
    ReadAloud(const ReadAloud&) = delete;
    ReadAloud& operator=(const ReadAloud&) = delete;

    void playSpeech(const QString& text, qint64 messageId) override;
    // What playSpeech starts; awaited by tests.
    QCoro::Task<> speak(QString text, qint64 messageId);

    bool systemSpeaking() const { return systemSpeaking_; }
    std::optional<SpeechService> speechService() const;
    void closeSpeechClient();
    void onPlaybackCompleted(std::function<void()> callback);
    // Deletes a speech file; a failure is ignored.
    static void deleteFile(const QString& path);
    // "reply_<nowUs>.<extension>" in the temporary subfolder inside base, written whole and
    // flushed; throws StateError when the folder or the file fails, leaving no file.
    static QString writeSpeechFile(const QString& base, qint64 nowUs, const QByteArray& audio,
                                   const QString& extension);
    // The folder the sweep lists and the speech files go to.
    const QString& temporaryBase() const { return temporaryBase_; }
    // The screen's end: the client closed, the completion unsubscribed, the player given up.
    void dispose();
    // Makes the read-aloud in progress count for nothing.
    void invalidate() { ++speechGeneration_; }

private:
    QCoro::Task<> stop();
    QCoro::Task<> start(QString text, qint64 messageId);
    QCoro::Task<> playStarted(QString file);

    ChatHomeState& state_;
    ChatVoiceParts& parts_;
    SystemVoice* systemVoice_;
    QString temporaryBase_;
    std::unique_ptr<AudioPlayer> player_;
    std::shared_ptr<VoiceClient> ttsClient_;
    std::optional<SpeechService> ttsService_;
    QMetaObject::Connection playerCompleteSubscription_;
    quint64 speechGeneration_ = 0;
    bool systemSpeaking_ = false;
    bool disposed_ = false;
};
