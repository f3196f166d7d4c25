/*
 * Carries the user's on/off choice to the native diagnostics channel and starts the service there
 * when it is on. Loads and choices pass through one queue, so their bodies never interleave; each
 * ends in apply, which records the choice, switches collection, starts the service if needed and
 * signals the change. Callers that need the start while it is under way share one attempt, and a
 * success is not repeated. A successful start also hooks the process's terminate handler, which
 * reaches the channel through file-level variables rather than through the object.
 */
#include "core/UmengDiagnostics.h"

#include "core/BinaryMessenger.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"
#include "core/Promise.h"
#include "core/SettingsStore.h"

#include <QCoreApplication>

#include <exception>
#include <vector>

// The analytics service's app keys are settings of the build.
#ifndef TAVRINE_UMENG_ANDROID_APP_KEY
#define TAVRINE_UMENG_ANDROID_APP_KEY "000000000000000000000000"
#endif
#ifndef TAVRINE_UMENG_IOS_APP_KEY
#define TAVRINE_UMENG_IOS_APP_KEY "000000000000000000000000"
#endif

namespace {

// Uncaught failures go to the performance monitor while forwarding is installed; the handler
// that was there before still runs.
bool forwardingInstalled = false;
// Borrowed, not owned: set after a successful start and cleared by the destructor of an object
// using the same messenger, so the terminate handler does not call through an object that has
// gone.
BinaryMessenger* forwardingMessenger = nullptr;
std::terminate_handler previousTerminate = nullptr;
bool terminateHooked = false;

void reportUncaught() {
    if (forwardingInstalled && forwardingMessenger != nullptr) {
        QString error = QStringLiteral("uncaught failure");
        // Terminate can also be reached with no exception in flight; the general text is then
        // reported. Rethrowing is the way to get at what(), and a thrown value of another type
        // keeps the general text too.
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& failure) {
                error = QString::fromUtf8(failure.what());
            } catch (...) {
            }
        }
        // Fire and forget: the process is going down. The call goes out before the first
        // suspension, so the channel may go at once.
        Json arguments = Json::object();
        arguments["error"] = json::toStd(error);
        MethodChannel channel(*forwardingMessenger, UmengDiagnostics::channelName);
        channel.invokeMethod(QStringLiteral("reportError"), std::move(arguments));
    }
    if (previousTerminate != nullptr) {
        previousTerminate();
    }
    // Reached when there was no earlier handler or it returned; a terminate handler must not
    // return.
    std::abort();
}

QString failureText(const MethodResponse& response) {
    return QStringLiteral("The diagnostics service failed (%1)").arg(response.code);
}

} // namespace

// The callers waiting on one initialisation, each with its own promise. runStart holds its own
// reference, so the list outlives the reset of starting_.
struct UmengDiagnostics::StartState {
    std::vector<std::shared_ptr<Promise<bool>>> waiters;
};

UmengDiagnostics& UmengDiagnostics::instance() {
    // The application object becomes the parent and deletes this one with itself, so the first
    // call must come after it is created and the reference must not be used once it is gone.
    static UmengDiagnostics* diagnostics = new UmengDiagnostics(
        ChatStore::instance(), applicationMessenger(), QCoreApplication::instance());
    return *diagnostics;
}

UmengDiagnostics::UmengDiagnostics(SettingsStore& store, BinaryMessenger& messenger,
                                   QObject* parent)
    : QObject(parent)
    , store_(store)
    , messenger_(messenger)
    , supported_(platform::current() == PlatformKind::android ||
                 platform::current() == PlatformKind::iOS) {
    // These defaults capture this, so a copy of one must not outlive the object.
    preferenceReader = [this] { return readStoredPreference(); };
    writeStoredPreference = [this](QString value) { return store_.saveSetting(consentKey, value); };
    initializer = [this] { return startService(); };
    collectionSwitch = [this](bool on) { return switchCollection(on); };
}

UmengDiagnostics::~UmengDiagnostics() {
    // Leaves forwarding alone when it runs over a different messenger.
    if (forwardingMessenger == &messenger_) {
        forwardingMessenger = nullptr;
    }
}

QCoro::Task<> UmengDiagnostics::load() {
    // The value is ignored for a load.
    return runQueued(Operation::load, false);
}

QCoro::Task<> UmengDiagnostics::choose(bool value) {
    return runQueued(Operation::choose, value);
}

QCoro::Task<> UmengDiagnostics::runQueued(Operation operation, bool value) {
    // The flag stays true while a turn is handed over, so a caller arriving before the woken one
    // resumes still lines up behind it.
    if (queueBusy_) {
        auto turn = std::make_shared<Promise<bool>>();
        queue_.push_back(turn);
        co_await turn->future();
        // The finishing operation handed the queue over without releasing it.
    }
    queueBusy_ = true;
    std::exception_ptr failure;
    try {
        if (operation == Operation::load) {
            co_await loadBody();
        } else {
            co_await chooseBody(value);
        }
    } catch (...) {
        // Held back until the next operation has its turn, so that one failure does not stall the
        // queue; rethrown to this caller at the end.
        failure = std::current_exception();
    }
    if (queue_.empty()) {
        queueBusy_ = false;
    } else {
        const std::shared_ptr<Promise<bool>> next = queue_.front();
        // Removed before it is woken, in case set resumes the waiter at once and that operation
        // looks at the queue itself.
        queue_.pop_front();
        next->set(true);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> UmengDiagnostics::loadBody() {
    if (!supported_) {
        co_return;
    }
    const std::optional<QString> stored = co_await preferenceReader();
    // A missing preference counts as on: none and "1" give true, and only "0" gives false.
    co_await apply(!(stored && *stored == QLatin1String("0")));
}

QCoro::Task<> UmengDiagnostics::chooseBody(bool value) {
    if (!supported_) {
        co_return;
    }
    // Written first, so a failed save throws before the consent in force or the collection has
    // changed.
    co_await writeStoredPreference(value ? QStringLiteral("1") : QStringLiteral("0"));
    co_await apply(value);
}

QCoro::Task<> UmengDiagnostics::apply(bool on) {
    // Set before start(), which refuses unless it is true. If the switch or the start throws,
    // changed() is not emitted.
    enabled_ = on;
    co_await collectionSwitch(on);
    if (on) {
        co_await start();
    }
    emit changed();
}

QCoro::Task<> UmengDiagnostics::start() {
    // An unset consent also differs from true, so nothing starts before the first load or choose.
    if (!supported_ || enabled_ != true || started_) {
        co_return;
    }
    const bool first = starting_ == nullptr;
    if (first) {
        starting_ = std::make_shared<StartState>();
    }
    const std::shared_ptr<StartState> state = starting_;
    auto waiter = std::make_shared<Promise<bool>>();
    // Must join the list before runStart is called: an initializer that finishes without
    // suspending would settle the list before this caller was on it.
    state->waiters.push_back(waiter);
    if (first) {
        // Runs apart from this caller so that later callers share the same initialisation.
        runStart(state);
    }
    co_await waiter->future();
}

QCoro::Task<> UmengDiagnostics::runStart(std::shared_ptr<StartState> state) {
    std::exception_ptr failure;
    try {
        co_await initializer();
        // Set only on success, so a failed attempt leaves a later start() free to try again.
        started_ = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters wake, so one that calls start() again after a failure opens a new
    // attempt instead of joining the finished one.
    starting_ = nullptr;
    for (const auto& waiter : state->waiters) {
        if (failure) {
            waiter->setException(failure);
        } else {
            waiter->set(true);
        }
    }
}

QCoro::Task<std::optional<QString>> UmengDiagnostics::readStoredPreference() {
    MethodChannel channel(messenger_, channelName);
    const MethodResponse response = co_await channel.invokeMethod(QStringLiteral("getEnabled"));
    if (response.kind == MethodResponse::Kind::error) {
        throw AppException(failureText(response));
    }
    // A boolean from the native side wins over the stored setting. An error has already thrown;
    // any other answer falls back to the store.
    if (response.kind == MethodResponse::Kind::success && response.result.is_boolean()) {
        co_return response.result.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    }
    co_return co_await store_.setting(consentKey);
}

QCoro::Task<> UmengDiagnostics::switchCollection(bool on) {
    // Set before the call, so it holds the requested position even when the native side reports an
    // error.
    collecting_ = on;
    MethodChannel channel(messenger_, channelName);
    const MethodResponse response = co_await channel.invokeMethod(QStringLiteral("setEnabled"), on);
    if (response.kind == MethodResponse::Kind::error) {
        throw AppException(failureText(response));
    }
}

QCoro::Task<> UmengDiagnostics::startService() {
    // The installed version reads as "<version>+<build number>" or as the version alone.
    const QStringList versionParts = QCoreApplication::applicationVersion().split(QLatin1Char('+'));
    // value() gives an empty string for a missing part: "2.1.0+45" is sent unchanged, "2.1.0"
    // becomes "2.1.0+0", and an empty version becomes "0.0.0+0".
    const QString version =
        versionParts.value(0).isEmpty() ? QStringLiteral("0.0.0") : versionParts.value(0);
    const QString build =
        versionParts.value(1).isEmpty() ? QStringLiteral("0") : versionParts.value(1);
    const bool android = platform::current() == PlatformKind::android;

    Json arguments = Json::object();
    arguments["appKey"] = android ? TAVRINE_UMENG_ANDROID_APP_KEY : TAVRINE_UMENG_IOS_APP_KEY;
    arguments["channel"] = "official";
    arguments["logEnabled"] = false;
    arguments["pageCollectionMode"] = "auto";
    arguments["appName"] = "kestrune";
    arguments["version"] = json::toStd(version + QLatin1Char('+') + build);

    // On its own this flag forwards nothing, since reportUncaught also needs the messenger, which
    // is set only after success.
    forwardingInstalled = true;
    MethodChannel channel(messenger_, channelName);
    const MethodResponse response =
        co_await channel.invokeMethod(QStringLiteral("start"), std::move(arguments));
    // Stricter than switchCollection: anything but success fails the start, not just an error.
    if (response.kind != MethodResponse::Kind::success) {
        forwardingInstalled = false;
        throw AppException(failureText(response));
    }
    forwardingMessenger = &messenger_;
    // Hooked once per process. A second set_terminate would return reportUncaught itself as the
    // previous handler, which would then call itself without end.
    if (!terminateHooked) {
        terminateHooked = true;
        previousTerminate = std::set_terminate(reportUncaught);
    }
}
