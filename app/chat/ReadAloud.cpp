/*
 * Turns message text into speech and moves the screen's shared speech fields from idle through
 * loading to playing and back. speak() picks the direction: an idle screen goes to start(), a
 * playing one to stop(), a loading one ignores the call. start() uses either the system voice or a
 * chosen service, whose audio is written to a file and handed to the player. Both take a fresh
 * speechGeneration_ and compare it after waiting, so an outdated call leaves the speech state
 * alone yet still clears up its own client and file.
 */
#include "chat/ReadAloud.h"

#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "chat/ReadableMarkdown.h"
#include "chat/VoiceInput.h"
#include "core/AppPaths.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Promise.h"
#include "core/SettingsKeys.h"
#include "core/TempFolder.h"
#include "i18n/I18n.h"
#include "voice/SelectedVoice.h"
#include "voice/SystemVoice.h"
#include "voice/VoiceDialect.h"
#include "voice/VoiceException.h"

#include <QDir>
#include <QFile>

namespace {

// Both fields change in one update, so no reader of the state finds an idle screen that still
// names a speaking message. speechFile is left as it is.
void readAloudSetIdle(ChatHomeState& state) {
    state.update(ChatChange::speech, [](ChatHomeFields& f) {
        f.speechState = SpeechPlaybackState::idle;
        f.speakingMessageId.reset();
    });
}

} // namespace

// An empty temporaryBase means the application's own temporary folder. Without a player factory
// player_ stays null, and service speech then fails in playStarted(); the system voice needs no
// player.
ReadAloud::ReadAloud(ChatHomeState& state, ChatVoiceParts& parts, SystemVoice* systemVoice)
    : state_(state)
    , parts_(parts)
    , systemVoice_(systemVoice)
    , temporaryBase_(parts.temporaryBase.isEmpty() ? appPaths::temporaryDir() : parts.temporaryBase)
    , player_(parts.players ? parts.players() : nullptr) {}

ReadAloud::~ReadAloud() {
    // Runs before the members are destroyed, so a completion signalled while the player goes down
    // no longer reaches the callback.
    QObject::disconnect(playerCompleteSubscription_);
}

void ReadAloud::playSpeech(const QString& text, qint64 messageId) {
    const std::shared_ptr<ChatHomeState> held = state_.shared_from_this();
    launch(logVoice, "read aloud",
           [held, this, text, messageId] { return speak(text, messageId); });
}

QCoro::Task<> ReadAloud::speak(QString text, qint64 messageId) {
    // Keeps the state alive across every wait below, including those inside stop() and start(),
    // which use state_ without a reference of their own.
    const std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    switch (state_.fields().speechState) {
    case SpeechPlaybackState::loading:
        co_return;
    // The message asked for plays no part here: with reply 7 playing, a call for reply 9 stops 7
    // and does not start 9.
    case SpeechPlaybackState::playing: {
        auto stopping = stop();
        co_await std::move(stopping);
        co_return;
    }
    case SpeechPlaybackState::idle:
        break;
    }
    if (!state_.fields().speechAvailable || !state_.alive()) {
        co_return;
    }
    auto starting = start(std::move(text), messageId);
    co_await std::move(starting);
}

QCoro::Task<> ReadAloud::stop() {
    // Outdates a start() still waiting for the system voice, so that it leaves the return to idle
    // to this call.
    const quint64 generation = ++speechGeneration_;
    std::optional<QString> file;
    state_.update(ChatChange::speech, [&file](ChatHomeFields& f) {
        // Taking the path out of the state makes this call the one that deletes the file. The
        // loading state set with it turns further presses away until the stop is done.
        file = std::exchange(f.speechFile, std::nullopt);
        f.speechState = SpeechPlaybackState::loading;
    });
    // A failing voice or player is only logged, because the file must still be deleted and the
    // state must still leave loading.
    try {
        if (systemSpeaking_ && systemVoice_ != nullptr) {
            auto stopping = systemVoice_->stop();
            co_await std::move(stopping);
        }
        if (player_) {
            player_->stop();
        }
    } catch (...) {
        logSwallowed(logVoice(), "read aloud stop", std::current_exception());
    }
    if (file) {
        deleteFile(*file);
    }
    if (state_.alive() && speechGeneration_ == generation) {
        readAloudSetIdle(state_);
    }
}

QCoro::Task<> ReadAloud::start(QString text, qint64 messageId) {
    const Guard guard = state_.aliveGuard();
    const quint64 generation = ++speechGeneration_;
    // Has to be asked again after each wait. If this start took generation 5 and a stop made it 6,
    // it answers false from then on.
    const auto current = [&] { return guard && speechGeneration_ == generation; };
    state_.update(ChatChange::speech, [messageId](ChatHomeFields& f) {
        f.speechState = SpeechPlaybackState::loading;
        f.speakingMessageId = messageId;
    });
    ChatStore& store = state_.deps().store;
    // These three outlive the try block so that the clean-up after it sees them on success,
    // failure and outdating alike.
    std::optional<QString> written;
    std::shared_ptr<VoiceClient> made;
    std::exception_ptr failure;
    try {
        auto asking = usesSystemVoice(store, QString(settingsKeys::voiceTtsId));
        const bool system = co_await std::move(asking);
        if (system) {
            auto reading = store.setting(QString(settingsKeys::systemTtsVoiceId));
            const std::optional<QString> voiceId = co_await std::move(reading);
            if (current() && systemVoice_ != nullptr) {
                // Tells stop() that the voice, not just the player, has to be silenced. The state
                // turns to playing before the wait, since the wait lasts as long as the speech and
                // a press must be able to end it.
                systemSpeaking_ = true;
                state_.update(ChatChange::speech, [](ChatHomeFields& f) {
                    f.speechState = SpeechPlaybackState::playing;
                });
                // The error is held back until systemSpeaking_ is cleared and the state is idle,
                // then passed on to the common handling below.
                std::exception_ptr spoken;
                try {
                    auto speaking =
                        systemVoice_->speak(readableMarkdown(text), speechLocale(), voiceId);
                    co_await std::move(speaking);
                } catch (...) {
                    spoken = std::current_exception();
                }
                systemSpeaking_ = false;
                if (current()) {
                    readAloudSetIdle(state_);
                }
                if (spoken) {
                    std::rethrow_exception(spoken);
                }
            }
        } else {
            auto selecting = selectedVoiceId(store, QString(settingsKeys::voiceTtsId));
            const std::optional<QString> id = co_await std::move(selecting);
            auto listing = store.voiceProviders();
            const QList<VoiceProviderConfig> services = co_await std::move(listing);
            // An unset id matches no service. Nothing is thrown in that case; the last check of
            // this method brings the state back to idle.
            const auto service =
                std::find_if(services.begin(), services.end(),
                             [&](const VoiceProviderConfig& s) { return id && s.id == *id; });
            if (service != services.end()) {
                auto keying = store.voiceApiKey(*service);
                const std::optional<QString> key = co_await std::move(keying);
                if (!key || key->isEmpty()) {
                    throw VoiceException(T(QStringLiteral("i18n.voice_service_api_key")));
                }
                if (current()) {
                    // disposed_ is checked separately because dispose() does not change the
                    // generation.
                    if (!parts_.clients || disposed_) {
                        throw StateError(QStringLiteral("no speech client"));
                    }
                    made = parts_.clients(*service, *key);
                    // Shared with the member so that closeSpeechClient() can close it during
                    // synthesis, while made keeps the object alive for this call.
                    ttsClient_ = made;
                    ttsService_ = SpeechService{service->baseUrl, service->ttsModel};
                    auto synthesizing = made->synthesize(readableMarkdown(text));
                    const QByteArray audio = co_await std::move(synthesizing);
                    if (current()) {
                        written =
                            writeSpeechFile(temporaryBase_, state_.deps().clock.nowUs(), audio,
                                            voiceProtocol::speechAudioExtension(service->protocol));
                        if (current()) {
                            const QString file = *written;
                            // Published before playback starts: if the path is taken out of the
                            // state while playStarted() waits, the comparison after it fails and
                            // the file is deleted below.
                            state_.update({}, [&file](ChatHomeFields& f) { f.speechFile = file; });
                            auto playing = playStarted(file);
                            co_await std::move(playing);
                            if (current() && state_.fields().speechFile == file) {
                                state_.update(ChatChange::speech, [](ChatHomeFields& f) {
                                    f.speechState = SpeechPlaybackState::playing;
                                });
                            }
                        }
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Clearing speechFile here also makes it differ from written, which gets the file deleted
    // further down.
    if (failure && current()) {
        state_.update(ChatChange::speech, [](ChatHomeFields& f) {
            f.speechFile.reset();
            f.speechState = SpeechPlaybackState::idle;
            f.speakingMessageId.reset();
        });
        // Rethrown to sort by type: a VoiceException carries text meant for the user, anything
        // else is logged and shown as a general notice.
        try {
            std::rethrow_exception(failure);
        } catch (const VoiceException& exception) {
            state_.deps().host.showSnackBar(HostText::plain(exception.message()));
        } catch (...) {
            logSwallowed(logVoice(), "read aloud", std::current_exception());
            state_.notify(QStringLiteral("i18n.could_not_read_aloud_try"));
        }
    } else if (failure) {
        logSwallowed(logVoice(), "read aloud", failure);
    }
    if (made) {
        made->close();
        // A newer client in ttsClient_ is left open.
        if (ttsClient_ == made) {
            closeSpeechClient();
        }
    }
    // After a successful start the two are equal and the file stays for the player; stop() deletes
    // it later.
    if (written && state_.fields().speechFile != written) {
        deleteFile(*written);
    }
    // Catches the ways out that neither failed nor played, such as a missing system voice or no
    // matching service.
    if (current() && state_.fields().speechState == SpeechPlaybackState::loading) {
        readAloudSetIdle(state_);
    }
}

QString ReadAloud::writeSpeechFile(const QString& base, qint64 nowUs, const QByteArray& audio,
                                   const QString& extension) {
    const QString folder = tempFolder::ensure(base);
    // With nowUs 1700000000000000 and "mp3" the name is reply_1700000000000000.mp3. The prefix
    // must stay in step with the stale file sweep, which knows "reply_" with .wav or .mp3.
    const QString path =
        QDir(folder).filePath(QStringLiteral("reply_%1.%2").arg(nowUs).arg(extension));
    QFile file(path);
    // NewOnly makes an existing name fail instead of being overwritten, so the removal below can
    // only hit the file made here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw StateError(QStringLiteral("speech file cannot be made"));
    }
    // Writes are buffered, so a full count alone does not show that the data went out; the flush
    // must succeed too.
    const bool whole = file.write(audio) == audio.size() && file.flush();
    file.close();
    if (!whole || file.error() != QFileDevice::NoError) {
        QFile::remove(path);
        throw StateError(QStringLiteral("speech file cannot be written"));
    }
    return path;
}

QCoro::Task<> ReadAloud::playStarted(QString file) {
    if (!player_ || disposed_) {
        throw StateError(QStringLiteral("no player"));
    }
    const std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    // Shared because the loser of the race between player and timer may still report after this
    // method has returned.
    auto started = std::make_shared<Promise<bool>>();
    const std::unique_ptr<TimerHandle> limit =
        state_.deps().timers.start(playerStartLimitMs, [started] { started->set(false); });
    AudioPlayer* player = player_.get();
    launch(logVoice, "speech playback", [self, player, file, started]() -> QCoro::Task<> {
        try {
            auto playing = player->play(file);
            co_await std::move(playing);
            started->set(true);
        } catch (...) {
            // Carried through the promise, the player's error is thrown at the wait below and
            // reaches the handling in start().
            started->setException(std::current_exception());
        }
    });
    const bool ok = co_await started->future();
    if (!ok) {
        // play() may still be under way after the limit; without this it could begin to sound
        // after the failure was shown.
        player_->stop();
        throw StateError(QStringLiteral("the player did not start"));
    }
}

std::optional<SpeechService> ReadAloud::speechService() const {
    return ttsClient_ ? ttsService_ : std::nullopt;
}

void ReadAloud::closeSpeechClient() {
    // The member is emptied before close() runs, so a repeated call finds no client to close.
    if (const std::shared_ptr<VoiceClient> client = std::exchange(ttsClient_, nullptr)) {
        client->close();
    }
    ttsService_.reset();
}

void ReadAloud::onPlaybackCompleted(std::function<void()> callback) {
    // One callback at a time: a new one replaces the old, and an empty one just unsubscribes.
    QObject::disconnect(playerCompleteSubscription_);
    if (callback && player_) {
        playerCompleteSubscription_ =
            QObject::connect(player_.get(), &AudioPlayer::completed, player_.get(),
                             [callback = std::move(callback)] { callback(); });
    }
}

void ReadAloud::deleteFile(const QString& path) {
    // A file that is already gone counts as deleted.
    if (!QFile::remove(path) && QFile::exists(path)) {
        qCInfo(logVoice) << "a speech file could not be deleted";
    }
}

void ReadAloud::dispose() {
    if (disposed_) {
        return;
    }
    // Set first, so that a start() resuming later refuses to make a client or play. The player is
    // released but not destroyed, so player_ stays non-null.
    disposed_ = true;
    closeSpeechClient();
    QObject::disconnect(playerCompleteSubscription_);
    if (player_) {
        player_->release();
    }
}
