// The user's consent to usage, crash and performance reports on phones, and the analytics
// service it switches. Desktop platforms do nothing at all: no load, no start, no switch.
#pragma once

#include "core/SettingsKeys.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class BinaryMessenger;
class SettingsStore;
template <typename T> class Promise;

class UmengDiagnostics final : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("orvalis/diagnostics");
    static inline const QString consentKey = settingsKeys::umengDiagnosticsConsent;

    // The process-wide switch over the application's store and the engine's messenger.
    static UmengDiagnostics& instance();

    UmengDiagnostics(SettingsStore& store, BinaryMessenger& messenger, QObject* parent = nullptr);
    ~UmengDiagnostics() override;

    // Android and iOS only.
    bool supported() const { return supported_; }
    // The consent in force; none until the first load or choose.
    std::optional<bool> enabled() const { return enabled_; }
    // The service has been initialised in this process.
    bool started() const { return started_; }
    // The performance monitor's collection flag, as the last switch left it.
    bool collecting() const { return collecting_; }

    // Queued behind earlier loads and chooses. Reads the consent ("0" = off, anything else
    // on), switches collection to it and starts the service when on; then notifies. A failure
    // passes to this caller only; later operations still run.
    QCoro::Task<> load();
    // Queued. Stores the consent, switches collection, starts when on, notifies.
    QCoro::Task<> choose(bool value);

    // Replaceable operations (tests swap them). Defaults: the native side's "getEnabled", else
    // the stored setting; writing the setting; the service's start over the channel; the
    // monitor flag and the native "setEnabled".
    std::function<QCoro::Task<std::optional<QString>>()> preferenceReader;
    std::function<QCoro::Task<>(QString)> writeStoredPreference;
    std::function<QCoro::Task<>()> initializer;
    std::function<QCoro::Task<>(bool)> collectionSwitch;

signals:
    void changed();

private:
    enum class Operation { load, choose };
    struct StartState;

    QCoro::Task<> runQueued(Operation operation, bool value);
    QCoro::Task<> loadBody();
    QCoro::Task<> chooseBody(bool value);
    // Takes the switch position into effect: the collection switch, the start when on, the signal.
    QCoro::Task<> apply(bool on);
    QCoro::Task<> start();
    QCoro::Task<> runStart(std::shared_ptr<StartState> state);

    QCoro::Task<std::optional<QString>> readStoredPreference();
    QCoro::Task<> switchCollection(bool on);
    QCoro::Task<> startService();

    SettingsStore& store_;
    BinaryMessenger& messenger_;
    bool supported_;
    std::optional<bool> enabled_;
    bool started_ = false;
    bool collecting_ = false;
    std::shared_ptr<StartState> starting_;
    bool queueBusy_ = false;
    std::deque<std::shared_ptr<Promise<bool>>> queue_;
};
