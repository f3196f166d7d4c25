/*
 * Turns a held press into a recording, the recording into text, and the text into the composer or
 * a sent message. voiceDown() marks the press and launches the start; releasing, or reaching the
 * time limit, ends the press and launches finishing or cancelling according to how far the pointer
 * moved. Starting takes several waits, so the press flag in the shared chat fields is read again
 * after them, and a press that ended early is undone there. Generation counters keep an outdated
 * transcript from being placed and one spoken for another chat from being sent.
 */
#include "chat/VoiceInput.h"

#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "chat/ReadAloud.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "voice/SelectedVoice.h"
#include "voice/SystemVoice.h"
#include "voice/VoiceException.h"
#include "voice/VoiceOverlayGeometry.h"

#include <cmath>

QString speechLocale() {
    switch (I18n::current()) {
    case AppLanguage::en:
        return QStringLiteral("en-US");
    case AppLanguage::zhTW:
        return QStringLiteral("zh-TW");
    // Any other app language is recognized as Simplified Chinese.
    default:
        return QStringLiteral("zh-CN");
    }
}

QString mergedTranscript(const QString& composerText, const QString& transcript) {
    // Text already typed is kept on its own line: "Hello " and "world" give "Hello", a line break,
    // then "world". A composer of only spaces counts as empty and yields the transcript alone.
    const QString kept = composerText.trimmed();
    return kept.isEmpty() ? transcript : kept + QLatin1Char('\n') + transcript;
}

// Without a recorder factory recorder_ stays null; the press then fails in prepareRecording() with
// a message instead of here.
VoiceInput::VoiceInput(ChatHomeState& state, ChatVoiceParts& parts, SystemVoice* systemVoice)
    : state_(state)
    , parts_(parts)
    , systemVoice_(systemVoice)
    , recorder_(parts.recorders ? parts.recorders() : nullptr)
    , overlay_(std::make_unique<VoiceOverlayValues>()) {}

VoiceInput::~VoiceInput() {
    // The connected lambda captures this, so the connection must not outlast the object.
    QObject::disconnect(amplitudeSubscription_);
}

void VoiceInput::toggleVoiceMode() {
    if (!state_.alive() || !state_.refusal(ChatOperation::toggleVoiceMode).allowed()) {
        return;
    }
    const bool on = !state_.fields().voiceMode;
    state_.update(ChatChange::busy, [on](ChatHomeFields& f) { f.voiceMode = on; });
    if (on) {
        state_.deps().host.moveFocus(ChatFocusTarget::none);
    }
}

void VoiceInput::voiceDown(const VoicePointerEvent& event) {
    if (!state_.alive() || !state_.refusal(ChatOperation::voiceDown).allowed()) {
        return;
    }
    voicePressX_ = event.x;
    // Remembered from the moment of the press: finishRecording() sends the transcript only if the
    // chat is still the same one.
    pressChatGeneration_ = state_.fields().chatGeneration;
    // Must come before the launch, since prepareRecording() gives up unless a press is active.
    state_.update(ChatChange::busy, [&](ChatHomeFields& f) {
        f.voicePressActive = true;
        f.voicePointer = event.pointerId;
        f.releaseAction = VoiceReleaseAction::send;
    });
    overlay_->setAction(VoiceReleaseAction::send);
    showVoiceOverlay();
    // Keeps the chat state alive until the launched task ends.
    const std::shared_ptr<ChatHomeState> held = state_.shared_from_this();
    launch(logVoice, "voice recording start", [held, this] { return startRecording(); });
}

void VoiceInput::voiceMove(const VoicePointerEvent& event) {
    const ChatHomeFields& f = state_.fields();
    // Events of a second finger are ignored while the first one holds the press.
    if (!state_.alive() || !f.voicePressActive || f.voicePointer != event.pointerId) {
        return;
    }
    const VoiceReleaseAction action =
        voiceOverlay::releaseActionForDistance(event.x - voicePressX_);
    overlay_->setAction(action);
    // The overlay takes each move, but the fields are updated only when the action changes, so a
    // drag within one zone announces nothing.
    if (action != f.releaseAction) {
        state_.update(ChatChange::busy, [action](ChatHomeFields& f) { f.releaseAction = action; });
    }
}

void VoiceInput::voiceUp(const VoicePointerEvent& event) {
    const ChatHomeFields& f = state_.fields();
    if (!state_.alive() || !f.voicePressActive || f.voicePointer != event.pointerId) {
        return;
    }
    // The release position counts as a last move, so the action is right even when the pointer
    // jumped there without a move event.
    voiceMove(event);
    completeVoiceRecording();
}

void VoiceInput::voiceCancel(const VoicePointerEvent& event) {
    if (!state_.alive() || state_.fields().voicePointer != event.pointerId) {
        return;
    }
    // If the recorder is still starting, isRecording is false and nothing is launched below;
    // prepareRecording() then sees the ended press and stops by itself.
    endVoicePress();
    if (state_.fields().isRecording) {
        const std::shared_ptr<ChatHomeState> held = state_.shared_from_this();
        launch(logVoice, "voice recording cancel", [held, this] { return cancelRecording(); });
    }
}

void VoiceInput::endVoicePress() {
    overlay_->setAction(VoiceReleaseAction::send);
    endPress(state_, [this] { hideVoiceOverlay(); });
}

void VoiceInput::endPress(ChatHomeState& state, const std::function<void()>& hideOverlay) {
    // Hidden before the check below, so the overlay goes even when the press fields are already
    // reset.
    hideOverlay();
    const ChatHomeFields& f = state.fields();
    // Nothing to reset, so no change is announced.
    if (!f.voicePressActive && !f.voicePointer && f.releaseAction == VoiceReleaseAction::send) {
        return;
    }
    const auto reset = [](ChatHomeFields& f) {
        f.voicePressActive = false;
        f.voicePointer.reset();
        f.releaseAction = VoiceReleaseAction::send;
    };
    // Once the chat state is no longer alive the fields are still reset, but with an empty set of
    // changes.
    state.update(state.alive() ? ChatChanges(ChatChange::busy) : ChatChanges(), reset);
}

void VoiceInput::completeVoiceRecording() {
    // The release and the time limit can both end the same press; the second to arrive finds it
    // inactive and does nothing.
    if (!state_.fields().voicePressActive) {
        return;
    }
    // Read before endVoicePress(), which sets the action back to send.
    const VoiceReleaseAction action = state_.fields().releaseAction;
    endVoicePress();
    if (!state_.fields().isRecording) {
        // The recorder still starts: it is cancelled once it comes up.
        return;
    }
    const std::shared_ptr<ChatHomeState> held = state_.shared_from_this();
    if (action == VoiceReleaseAction::cancel) {
        launch(logVoice, "voice recording cancel", [held, this] { return cancelRecording(); });
        return;
    }
    const bool review = action == VoiceReleaseAction::review;
    launch(logVoice, "voice recording finish",
           [held, this, review] { return finishRecording(review); });
}

void VoiceInput::showVoiceOverlay() {
    state_.deps().host.showVoiceOverlay(*overlay_);
}

void VoiceInput::hideVoiceOverlay() {
    state_.deps().host.hideVoiceOverlay();
}

QCoro::Task<> VoiceInput::startRecording() {
    // A second press during a slow start does not begin another one.
    if (state_.fields().recordingStarting) {
        co_return;
    }
    const std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    state_.update(ChatChange::busy, [](ChatHomeFields& f) { f.recordingStarting = true; });
    std::exception_ptr failure;
    try {
        auto preparing = prepareRecording();
        co_await std::move(preparing);
    } catch (...) {
        // Caught here so that recordingStarting is cleared after a failure too; left set, it would
        // turn away every later press.
        failure = std::current_exception();
    }
    state_.update(state_.alive() ? ChatChanges(ChatChange::busy) : ChatChanges(),
                  [](ChatHomeFields& f) { f.recordingStarting = false; });
    if (failure) {
        logSwallowed(logVoice(), "voice recording start", failure);
    }
}

QCoro::Task<> VoiceInput::prepareRecording() {
    const Guard guard = state_.aliveGuard();
    const auto mayStart = [this] {
        const ChatHomeFields& f = state_.fields();
        return f.voicePressActive && !f.isRecording && !f.transcribing && !f.replying && !f.sending;
    };
    if (!mayStart()) {
        co_return;
    }
    ChatStore& store = state_.deps().store;
    const QString key(settingsKeys::voiceAsrId);
    auto asking = usesSystemVoice(store, key);
    // Kept in a member because finishRecording() must transcribe with the same kind of recognizer
    // that was prepared here.
    usesSystemRecognizer_ = co_await std::move(asking);
    if (!guard) {
        co_return;
    }
    if (!usesSystemRecognizer_) {
        // Looks without opening the settings first. If no service is chosen, the press is ended
        // before the second call opens them, so the overlay does not stay above the settings page.
        auto selecting = selectedVoiceService(key, false);
        const std::optional<VoiceProviderConfig> service = co_await std::move(selecting);
        if (!guard) {
            co_return;
        }
        if (!service) {
            endVoicePress();
            auto choosing = selectedVoiceService(key);
            (void)co_await std::move(choosing);
            co_return;
        }
    }
    std::exception_ptr failure;
    try {
        if (state_.readAloud().systemSpeaking() && systemVoice_ != nullptr) {
            // Speech still playing could otherwise end up in the recording.
            auto stopping = systemVoice_->stop();
            co_await std::move(stopping);
        }
        if (usesSystemRecognizer_) {
            if (systemVoice_ == nullptr) {
                throw StateError(QStringLiteral("no system voice"));
            }
            auto preparing = systemVoice_->prepareRecognition(speechLocale());
            co_await std::move(preparing);
        }
        // dispose() may have released the recorder during one of the waits above.
        if (!recorder_ || disposed_) {
            throw StateError(QStringLiteral("no recorder"));
        }
        auto asking = recorder_->hasPermission();
        const bool allowed = co_await std::move(asking);
        if (!guard) {
            co_return;
        }
        if (!allowed) {
            endVoicePress();
            state_.notify(QStringLiteral("i18n.allow_microphone_access_and_try"));
            co_return;
        }
        // The finger may have lifted during the waits, for instance to answer a permission prompt.
        // Nothing records yet, so there is nothing to undo.
        if (!state_.fields().voicePressActive) {
            co_return;
        }
        auto starting = recorder_->start(AudioRecorderSettings{});
        std::shared_ptr<PcmStream> stream = co_await std::move(starting);
        // Wrapped before the checks, so the stream has an owner that can discard it on the early
        // way out as well.
        auto recording = std::make_unique<PcmVoiceRecording>(stream, state_.deps().timers);
        if (!guard || disposed_) {
            // After dispose() the recorder is already released and must not be cancelled; the
            // stream is discarded in both cases.
            if (!disposed_) {
                auto cancelling = recorder_->cancel();
                co_await std::move(cancelling);
            }
            auto discarding = recording->discard();
            co_await std::move(discarding);
            co_return;
        }
        recording_ = std::move(recording);
        // Set even if the press has ended meanwhile, because cancelRecording() does nothing unless
        // isRecording is true.
        state_.update(ChatChange::busy, [](ChatHomeFields& f) { f.isRecording = true; });
        if (!state_.fields().voicePressActive) {
            auto cancelling = cancelRecording();
            co_await std::move(cancelling);
            co_return;
        }
        // Counts from when the recorder runs, not from the press, so a slow start uses up none of
        // the limit and does not make a short recording pass as long enough.
        stopwatchStartMs_ = state_.deps().clock.nowMs();
        overlay_->setElapsedMs(0);
        amplitudeSubscription_ =
            QObject::connect(recorder_.get(), &AudioRecorder::amplitude, overlay_.get(),
                             [this](double dbfs) { levelReported(dbfs); });
        startTicking();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        endVoicePress();
        if (state_.alive()) {
            notifyFailure(failure, QStringLiteral("i18n.could_not_record_check_microphone"));
        }
    }
}

void VoiceInput::startTicking() {
    recordTicker_ = state_.deps().timers.start(tickMs, [this] {
        // The timer fires once and tick() starts the next, so the handle whose callback is running
        // is retired before a new one takes its place.
        state_.retireTimer(recordTicker_);
        tick();
    });
}

void VoiceInput::stopTicking() {
    recordTicker_.reset();
}

void VoiceInput::tick() {
    if (!state_.alive() || !state_.fields().isRecording || !stopwatchStartMs_) {
        return;
    }
    const qint64 elapsed = stopwatchMs();
    overlay_->setElapsedMs(elapsed);
    // At the limit the recording ends as if released, with the action the pointer had chosen so
    // far. The later release finds the press over and is ignored.
    if (elapsed >= limitMs) {
        completeVoiceRecording();
        return;
    }
    startTicking();
}

void VoiceInput::levelReported(double dbfs) {
    // Digital silence is minus infinity in dBFS; one such value fed into the smoothing could spoil
    // the levels after it.
    if (std::isfinite(dbfs)) {
        overlay_->setLevel(voiceOverlay::smoothedLevel(overlay_->level(), dbfs));
    }
}

qint64 VoiceInput::stopwatchMs() const {
    return stopwatchStartMs_ ? state_.deps().clock.nowMs() - *stopwatchStartMs_ : 0;
}

QCoro::Task<> VoiceInput::finishRecording(bool review) {
    if (!recording_ || !state_.fields().isRecording) {
        co_return;
    }
    const std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    const Guard guard = state_.aliveGuard();
    // Too short to hold speech: it is dropped without a message, while isRecording is still set
    // for cancelRecording() to act on.
    if (stopwatchMs() < shortestMs) {
        auto cancelling = cancelRecording();
        co_await std::move(cancelling);
        co_return;
    }
    stopTicking();
    stopwatchStartMs_.reset();
    QObject::disconnect(amplitudeSubscription_);
    // Both flags change before the first wait, so a second finish or cancel returns at once and
    // prepareRecording() refuses a new recording until the transcription is over.
    state_.update(ChatChange::busy, [](ChatHomeFields& f) {
        f.isRecording = false;
        f.transcribing = true;
    });
    std::unique_ptr<PcmVoiceRecording> recording = std::move(recording_);
    // Marks this transcription as the latest; current() is false once another finish has begun or
    // the chat state is gone.
    const quint64 generation = ++recordGeneration_;
    const qint64 chatGeneration = pressChatGeneration_;
    const auto current = [&] { return guard && recordGeneration_ == generation; };
    std::shared_ptr<VoiceClient> client;
    bool placed = false;
    std::exception_ptr failure;
    try {
        // The recorder stops first, so no more sound arrives while the recording is being turned
        // into WAV data.
        auto stopping = recorder_->stop();
        co_await std::move(stopping);
        if (!recording) {
            throw VoiceException(T(QStringLiteral("i18n.audio_capture_failed_try_again")));
        }
        auto finishing = recording->finish();
        const QByteArray wav = co_await std::move(finishing);
        if (current()) {
            QString transcript;
            if (usesSystemRecognizer_) {
                if (systemVoice_ == nullptr) {
                    throw StateError(QStringLiteral("no system voice"));
                }
                auto transcribing = systemVoice_->transcribe(wav, speechLocale());
                transcript = co_await std::move(transcribing);
            } else {
                // The service is looked up again, as it may have been changed or removed since the
                // press began. Settings are not opened from here; a missing service becomes a
                // message.
                auto selecting = selectedVoiceService(QString(settingsKeys::voiceAsrId), false);
                const std::optional<VoiceProviderConfig> service = co_await std::move(selecting);
                if (!service) {
                    throw VoiceException(
                        T(QStringLiteral("i18n.choose_a_transcription_service_first")));
                }
                auto reading = state_.deps().store.voiceApiKey(*service);
                const std::optional<QString> key = co_await std::move(reading);
                // A key that was never stored and an empty one are refused alike, before a client
                // is made.
                if (!key || key->isEmpty()) {
                    throw VoiceException(T(QStringLiteral("i18n.voice_service_api_key")));
                }
                if (!parts_.clients) {
                    throw StateError(QStringLiteral("no speech client"));
                }
                client = parts_.clients(*service, *key);
                auto transcribing = client->transcribe(wav);
                transcript = co_await std::move(transcribing);
            }
            if (current()) {
                // The composer is read only now, so text that changed during the transcription is
                // kept.
                const QString text = mergedTranscript(state_.fields().composerText, transcript);
                state_.update(ChatChange::composer,
                              [&text](ChatHomeFields& f) { f.composerText = text; });
                placed = true;
                if (review) {
                    state_.update(ChatChange::busy, [](ChatHomeFields& f) { f.voiceMode = false; });
                    // After the next frame, once the text field is back in place of the area.
                    focusTimer_ = state_.deps().timers.start(0, [this] {
                        state_.retireTimer(focusTimer_);
                        if (state_.alive()) {
                            state_.deps().host.moveFocus(ChatFocusTarget::composer);
                        }
                    });
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (client) {
        client->close();
    }
    // Stands after the handler because C++ allows no co_await inside a catch block; this way the
    // recording is discarded after success and failure alike.
    if (recording) {
        auto discarding = recording->discard();
        co_await std::move(discarding);
    }
    state_.update(state_.alive() ? ChatChanges(ChatChange::busy) : ChatChanges(),
                  [](ChatHomeFields& f) { f.transcribing = false; });
    if (failure) {
        // A failure is shown only while this is the latest transcription; an outdated one goes to
        // the log.
        if (current()) {
            notifyFailure(failure, QStringLiteral("i18n.transcription_failed_try_again"));
        } else {
            logSwallowed(logVoice(), "voice transcription", failure);
        }
        co_return;
    }
    // A transcript spoken for another chat stays in the composer unsent.
    if (placed && !review && state_.alive() && state_.fields().chatGeneration == chatGeneration) {
        auto sending = state_.send();
        co_await std::move(sending);
    }
}

// Also runs when the chat state is no longer alive, as dispose() may launch it. isRecording is
// cleared before the first wait, so a second call returns at once.
QCoro::Task<> VoiceInput::cancelRecording() {
    if (!state_.fields().isRecording) {
        co_return;
    }
    const std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    stopTicking();
    stopwatchStartMs_.reset();
    QObject::disconnect(amplitudeSubscription_);
    state_.update(state_.alive() ? ChatChanges(ChatChange::busy) : ChatChanges(),
                  [](ChatHomeFields& f) { f.isRecording = false; });
    // Taken out of the member before the waits, so that this coroutine owns the recording until it
    // is discarded.
    std::unique_ptr<PcmVoiceRecording> recording = std::move(recording_);
    if (recorder_) {
        auto cancelling = recorder_->cancel();
        co_await std::move(cancelling);
    }
    if (recording) {
        auto discarding = recording->discard();
        co_await std::move(discarding);
    }
}

// Finds the voice service whose id is stored under the key. An id whose service no longer exists
// counts as no choice. Even after opening the settings the result is empty: what is picked there
// is not read back, so the user has to press again.
QCoro::Task<std::optional<VoiceProviderConfig>>
VoiceInput::selectedVoiceService(QString key, bool openSettings) {
    const std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    ChatStore& store = state_.deps().store;
    auto reading = store.setting(key);
    const std::optional<QString> stored = co_await std::move(reading);
    if (stored) {
        auto listing = store.voiceProviders();
        const QList<VoiceProviderConfig> services = co_await std::move(listing);
        for (const VoiceProviderConfig& service : services) {
            if (service.id == *stored) {
                co_return service;
            }
        }
    }
    if (openSettings && state_.alive()) {
        auto opening = state_.deps().host.open(VoiceSettingsRequest{});
        (void)co_await std::move(opening);
    }
    co_return std::nullopt;
}

void VoiceInput::notifyFailure(std::exception_ptr failure, const QString& fallbackKey) {
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceException& exception) {
        state_.deps().host.showSnackBar(HostText::plain(exception.message()));
        return;
    } catch (...) {
        // Other failures have no text for the user, so the details go to the log and the caller's
        // fallback is shown.
        logSwallowed(logVoice(), "voice input", std::current_exception());
    }
    state_.notify(fallbackKey);
}

// Ends voice input for good; a second call does nothing. Both timers go first, as their callbacks
// capture this.
void VoiceInput::dispose() {
    if (disposed_) {
        return;
    }
    stopTicking();
    focusTimer_.reset();
    hideVoiceOverlay();
    QObject::disconnect(amplitudeSubscription_);
    if (state_.fields().isRecording) {
        const std::shared_ptr<ChatHomeState> held = state_.shared_from_this();
        launch(logVoice, "voice recording cancel", [held, this] { return cancelRecording(); });
    }
    // A start still waiting in prepareRecording() finds this set and discards its stream without
    // touching the released recorder.
    disposed_ = true;
    if (recorder_) {
        recorder_->release();
    }
}
