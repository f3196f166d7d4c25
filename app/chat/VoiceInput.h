// Hold-to-talk on the chat screen: voice mode, the press on the hold-to-talk area and its
// overlay, the recording from the press to its release and the transcript placed in the
// composer (and sent, when the release said so). A collaborator on the controller's state; the
// recorder is made with the screen and given up with it.
#pragma once

#include "chat/ChatVoice.h"
#include "chat/ChatVoiceParts.h"
#include "chat/VoicePointer.h"
#include "core/Clock.h"
#include "voice/PcmVoiceRecording.h"
#include "voice/VoiceOverlayValues.h"
#include "voice/VoiceProviderConfig.h"

#include <QMetaObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ChatHomeState;
class SystemVoice;

// The locale the system voice and recogniser use for the application's language.
QString speechLocale();
// The composer's text with a transcript: its trimmed text, a line feed and the transcript, or the
// transcript alone when the text is blank.
QString mergedTranscript(const QString& composerText, const QString& transcript);

class VoiceInput final {
public:
    static constexpr int tickMs = 100;
    static constexpr qint64 limitMs = 60'000;
    // A shorter press is taken for a slip and dropped silently.
    static constexpr qint64 shortestMs = 600;

    VoiceInput(ChatHomeState& state, ChatVoiceParts& parts, SystemVoice* systemVoice);
    ~VoiceInput();
    VoiceInput(const VoiceInput&) = delete;
    VoiceInput& operator=(const VoiceInput&) = delete;

    // ---- What the composer calls ----
    void toggleVoiceMode();
    void voiceDown(const VoicePointerEvent& event);
    void voiceMove(const VoicePointerEvent& event);
    void voiceUp(const VoicePointerEvent& event);
    void voiceCancel(const VoicePointerEvent& event);

    // The press ends: its fields reset and the overlay removed.
    void endVoicePress();
    // The same for the screen's life cycle, which removes the overlay through its own seam.
    static void endPress(ChatHomeState& state, const std::function<void()>& hideOverlay);
    // The press ends with the action in force.
    void completeVoiceRecording();
    QCoro::Task<> startRecording();
    QCoro::Task<> finishRecording(bool review);
    // Drops the recording under way without a transcription.
    QCoro::Task<> cancelRecording();
    // The service the setting names exactly; none opens the voice services page first when asked
    // and the screen shows.
    QCoro::Task<std::optional<VoiceProviderConfig>> selectedVoiceService(QString key,
                                                                         bool openSettings = true);
    void showVoiceOverlay();
    void hideVoiceOverlay();

    const VoiceOverlayValues& overlayValues() const { return *overlay_; }
    // The screen's end: the tick, the overlay, the subscription, the recording and the recorder.
    void dispose();
    // Makes later reports and results of the recording in progress count for nothing.
    void invalidate() { ++recordGeneration_; }

private:
    QCoro::Task<> prepareRecording();
    void startTicking();
    void stopTicking();
    void tick();
    void levelReported(double dbfs);
    qint64 stopwatchMs() const;
    // The notice of a failure: a voice failure's own text, else the fallback key.
    void notifyFailure(std::exception_ptr failure, const QString& fallbackKey);

    ChatHomeState& state_;
    ChatVoiceParts& parts_;
    SystemVoice* systemVoice_;
    std::unique_ptr<AudioRecorder> recorder_;
    std::unique_ptr<PcmVoiceRecording> recording_;
    std::unique_ptr<VoiceOverlayValues> overlay_;
    bool usesSystemRecognizer_ = false;
    double voicePressX_ = 0;
    // The chat shown when the press began: a transcript is sent only into that chat.
    qint64 pressChatGeneration_ = 0;
    std::optional<qint64> stopwatchStartMs_;
    QMetaObject::Connection amplitudeSubscription_;
    std::unique_ptr<TimerHandle> recordTicker_;
    std::unique_ptr<TimerHandle> focusTimer_;
    quint64 recordGeneration_ = 0;
    bool disposed_ = false;
};
