/*
 * Controls the page that lists the speech services and holds the choice of one for transcription
 * and one for speech. The store is the source of truth: load() copies the services and both ids
 * into members and emits changed(), while choose() and edit() let others write and then load again
 * instead of patching the members. Each coroutine takes a guard before its first suspension and
 * tests it before touching members afterwards, because the page may have gone meanwhile.
 */
#include "voice/VoiceSettingsScreenState.h"

#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/IdChoice.h"
#include "core/Logging.h"
#include "core/OkAlert.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "voice/SelectedVoice.h"

VoiceSettingsScreenState::VoiceSettingsScreenState(VoiceSettingsPorts ports, QObject* parent)
    : QObject(parent)
    , store_(ports.store)
    , host_(ports.host)
    , preferences_(ports.preferences)
    , policy_(ports.policy) {
    watchStorefront(this, policy_);
}

void VoiceSettingsScreenState::storefrontChanged() {
    // Nothing is cached from the policy: choose() filters the services at the moment it is called,
    // so a notice to the view is enough.
    emit changed();
}

bool VoiceSettingsScreenState::autoReadReplies() const {
    return preferences_.autoReadReplies();
}

// Searches the services of the last finished load, so an id whose service was deleted reads the
// same as no id, as does any id before the first load.
QString VoiceSettingsScreenState::name(const std::optional<QString>& id) const {
    if (id) {
        for (const VoiceProviderConfig& service : providers_) {
            if (service.id == *id) {
                return service.name;
            }
        }
    }
    return QStringLiteral("i18n.not_set");
}

QCoro::Task<> VoiceSettingsScreenState::load() {
    const Guard guard = generation_.guard();
    const quint64 serial = ++loads_;
    // A local reference, since the steps below run on after suspensions without testing the guard,
    // when the member may no longer be reachable.
    ChatStore& store = store_;
    try {
        auto reading = store.voiceProviders();
        QList<VoiceProviderConfig> services = co_await std::move(reading);
        auto readingAsr = selectedVoiceId(store, QString(settingsKeys::voiceAsrId));
        std::optional<QString> asr = co_await std::move(readingAsr);
        auto readingTts = selectedVoiceId(store, QString(settingsKeys::voiceTtsId));
        std::optional<QString> tts = co_await std::move(readingTts);
        if (services.size() == 1) {
            // The only service is the implicit choice; writing it makes it the stored one, which
            // a later second service does not change.
            for (QLatin1String key : {settingsKeys::voiceAsrId, settingsKeys::voiceTtsId}) {
                // The setting itself is read here, so an id already stored is kept, whatever it
                // names.
                auto checking = store.setting(key);
                const std::optional<QString> stored = co_await std::move(checking);
                if (!stored) {
                    auto writing = store.saveSetting(key, services.front().id);
                    co_await std::move(writing);
                }
            }
        }
        // With two loads running, the first has serial 1 and loads_ is 2, so its late result is
        // dropped and cannot overwrite the newer one. The writes above are done by then either
        // way.
        if (!guard || serial != loads_) {
            co_return;
        }
        providers_ = std::move(services);
        asrId_ = std::move(asr);
        ttsId_ = std::move(tts);
        emit changed();
    } catch (const std::exception&) {
        if (guard) {
            logSwallowed(logSettings(), "reading the speech services", std::current_exception());
        }
    }
}

QCoro::Task<> VoiceSettingsScreenState::choose(bool transcription) {
    const Guard guard = generation_.guard();
    const QString title = transcription ? QStringLiteral("i18n.transcription_service")
                                        : QStringLiteral("i18n.speech_service");
    QList<NamedId> choices;
    for (const VoiceProviderConfig& service : providers_) {
        // The policy is asked about the model of the role being chosen, so one service can be
        // offered for speech and left out for transcription.
        const QString& model = transcription ? service.asrModel : service.ttsModel;
        if (!policy_.blocks(service.baseUrl, model)) {
            choices.append({service.name, service.id});
        }
    }
    auto asking = chooseIdOrNone(host_, title, std::move(choices));
    const std::optional<QString> answer = co_await std::move(asking);
    if (!guard || !answer) {
        co_return;
    }
    const QLatin1String key = transcription ? settingsKeys::voiceAsrId : settingsKeys::voiceTtsId;
    // Carries the failure out of the handler, because C++ allows no co_await inside a catch block
    // and the alert has to be awaited.
    bool failed = false;
    try {
        auto saving = store_.saveSetting(key, *answer);
        co_await std::move(saving);
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "choosing a speech service", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    if (failed) {
        auto showing = showOkAlert(host_, HostText::key(QStringLiteral("i18n.local_data_error")),
                                   QStringLiteral("i18n.unable_to_save"));
        co_await std::move(showing);
        if (!guard) {
            co_return;
        }
    }
    // Reached after a failed save too, so the page shows what the store really holds.
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<> VoiceSettingsScreenState::edit(std::optional<VoiceProviderConfig> service) {
    const Guard guard = generation_.guard();
    auto opening = host_.open(VoiceServiceEditorRequest{std::move(service)});
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<> VoiceSettingsScreenState::setAutoReadReplies(bool on) {
    const Guard guard = generation_.guard();
    try {
        auto writing = preferences_.setAutoReadReplies(on);
        co_await std::move(writing);
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "switching automatic read-aloud", std::current_exception());
    }
    // Sent after a failure as well, so that the view reads autoReadReplies() again.
    if (guard) {
        emit changed();
    }
}

void VoiceSettingsScreenState::back() {
    host_.closePage({});
}
