/*
 * Decides whether a model service may be used, given the store country that the native side
 * reports. blocks answers at once from the last known country, while requireAllowed first asks
 * again and throws if the service is then blocked. Each refresh races a native call against a
 * timer, and applyReport alone turns the outcome into the stored country and announces changes. On
 * desktop nothing is asked and nothing is blocked. Other code reaches these rules through the
 * installed ServicePolicy adapter, and screens follow changes through StorefrontAware.
 */
#include "core/StorefrontPolicy.h"

#include "core/ServicePolicy.h"

#include "core/BinaryMessenger.h"
#include "core/Clock.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"
#include "core/Promise.h"
#include "core/Text.h"
#include "core/VendorHosts.h"
#include "i18n/I18n.h"
#include "platform/SystemAppearance.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace {

// The storefront country under which the vendor's models may not be offered.
const QString restrictedCountry = QStringLiteral("CHN");

// The authority's host taken by hand, for addresses QUrl refuses (such as "host..").
QString rawHost(const QString& address) {
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0) {
        return {};
    }
    QString authority = address.mid(schemeEnd + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0) {
        authority.truncate(end);
    }
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    // An IPv6 host contains colons itself, so it is taken from between the brackets before the
    // port is searched: "[::1]:8080" gives "::1".
    if (authority.startsWith(QLatin1Char('['))) {
        return authority.mid(1, authority.indexOf(QLatin1Char(']')) - 1);
    }
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    return colon >= 0 ? authority.left(colon) : authority;
}

QString serviceHost(const QString& baseUrl) {
    const QString address = text::trimmed(baseUrl);
    const QUrl url(address, QUrl::TolerantMode);
    QString host = (url.isValid() ? url.host() : rawHost(address)).toLower();
    // A trailing dot only marks a fully qualified name; without this loop "host." would not equal
    // "host" in the domain comparison.
    while (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    return host;
}

// Resolves the refresh once: with the native answer, or with none at the time-out.
struct PendingAnswer {
    Promise<std::optional<Json>> promise;
};

// Settles the promise on every path: an error reply or an exception leaves the answer empty.
// Nobody awaits this task, so no exception may escape from it. The shared pointer keeps the
// promise alive for a reply that comes after the time-out.
QCoro::Task<> askNative(BinaryMessenger& messenger, std::shared_ptr<PendingAnswer> pending) {
    std::optional<Json> answer;
    try {
        MethodChannel channel(messenger, StorefrontPolicy::channelName);
        const MethodResponse response =
            co_await channel.invokeMethod(StorefrontPolicy::storefrontMethod);
        if (response.kind == MethodResponse::Kind::success) {
            answer = response.result;
        }
    } catch (...) {
        // Treated as no answer.
    }
    pending->promise.set(std::move(answer));
}

} // namespace

StorefrontRestrictedException::StorefrontRestrictedException()
    : AppException(T(QStringLiteral("i18n.openai_storefront_unavailable"))) {}

namespace {

// The ServicePolicy interface passes a plain string, where empty means no preset.
std::optional<QString> presetOrNone(const QString& presetId) {
    return presetId.isEmpty() ? std::nullopt : std::optional<QString>(presetId);
}

// The records and stores see the rule through the small ServicePolicy interface.
class StorefrontServicePolicy final : public ServicePolicy {
public:
    bool blocks(const QString& baseUrl, const QString& model,
                const QString& presetId) const override {
        return StorefrontPolicy::instance().blocks(baseUrl, model, presetOrNone(presetId));
    }
    QCoro::Task<> requireAllowed(const QString& baseUrl, const QString& model,
                                 const QString& presetId) override {
        auto check =
            StorefrontPolicy::instance().requireAllowed(baseUrl, model, presetOrNone(presetId));
        co_await std::move(check);
    }
};

} // namespace

void installStorefrontServicePolicy() {
    // Static, because the installed pointer has to stay valid after this function returns.
    static StorefrontServicePolicy policy;
    servicePolicy::install(&policy);
}

// Built on first use and owned by the application object; called before that object exists, it
// would get no parent.
StorefrontPolicy& StorefrontPolicy::instance() {
    static StorefrontPolicy* policy =
        new StorefrontPolicy(applicationMessenger(), systemTimers(), platform::systemAppearance(),
                             QCoreApplication::instance());
    return *policy;
}

StorefrontPolicy::StorefrontPolicy(BinaryMessenger& messenger, TimerSource& timers,
                                   SystemAppearance& platform, QObject* parent)
    : QObject(parent)
    , messenger_(messenger)
    , timers_(timers) {
    if (!platform::isDesktopApp()) {
        connect(&platform, &SystemAppearance::resumed, this, &StorefrontPolicy::onResumed);
    }
}

// Matches the vendor prefix of a routed model id, ignoring case and outer spaces: " OpenAI/gpt-4o"
// matches, while a bare "gpt-4o" does not and is left to the preset and host tests.
bool StorefrontPolicy::isOpenAIModel(const std::optional<QString>& model) {
    const QString id = model ? text::trimmed(*model).toLower() : QString();
    return id.startsWith(QLatin1String("openai/")) || id.startsWith(QLatin1String("~openai/"));
}

// One match is enough, so a vendor model reached through another company's host still counts.
bool StorefrontPolicy::isOpenAI(const QString& baseUrl, const std::optional<QString>& model,
                                const std::optional<QString>& presetId) {
    if (isOpenAIModel(model)) {
        return true;
    }
    if (presetId && presetId->toLower() == QLatin1String("openai")) {
        return true;
    }
    const QString host = serviceHost(baseUrl);
    const QString domain = vendorHosts::openAiDomain;
    // The added dot limits the match to real subdomains: "api." plus the domain matches, but a
    // longer name that merely ends in the same letters does not.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// An unknown country compares unequal, so it does not count as restricted.
bool StorefrontPolicy::restricted() const {
    return countryCode_ == restrictedCountry;
}

bool StorefrontPolicy::blocks(const QString& baseUrl, const std::optional<QString>& model,
                              const std::optional<QString>& presetId) const {
    if (platform::isDesktopApp()) {
        return false;
    }
    return restricted() && isOpenAI(baseUrl, model, presetId);
}

// The arguments are taken by value because they are used again after the suspension, when the
// caller's strings may be gone. Services of other vendors return before any native call is made.
QCoro::Task<> StorefrontPolicy::requireAllowed(QString baseUrl, std::optional<QString> model,
                                               std::optional<QString> presetId) {
    if (!isOpenAI(baseUrl, model, presetId)) {
        co_return;
    }
    co_await refresh();
    if (blocks(baseUrl, model, presetId)) {
        throw StorefrontRestrictedException();
    }
}

QCoro::Task<> StorefrontPolicy::refresh() {
    if (platform::isDesktopApp()) {
        co_return;
    }
    auto pending = std::make_shared<PendingAnswer>();
    Future<std::optional<Json>> answer = pending->promise.future();
    // The timer starts before the question is sent, so a native side that never replies still ends
    // the wait, with an empty answer.
    auto timeout = timers_.start(timeoutMs_, [pending] { pending->promise.set(std::nullopt); });
    // Not awaited here: the time-out may settle the answer first, and a late reply then finds
    // it settled.
    askNative(messenger_, pending);
    const std::optional<Json> report = co_await answer;
    timeout.reset();
    applyReport(report);
}

void StorefrontPolicy::applyReport(const std::optional<Json>& report) {
    const bool isMap = report && report->is_object();
    if (isMap) {
        const auto found = report->find("revision");
        if (found != report->end()) {
            if (const std::optional<qint64> revision = json::asInt(*found)) {
                // Replies can arrive out of order. With revision 5 stored, a report of revision 4
                // is dropped whole and the country stays; 5 again or 6 is applied. A report
                // without a readable revision skips this test.
                if (*revision < revision_) {
                    return;
                }
                revision_ = *revision;
            }
        }
    }
    QString candidate;
    if (isMap) {
        const auto code = report->find("countryCode");
        if (code != report->end() && code->is_string()) {
            candidate = text::trimmed(json::toQString(code->get<std::string>())).toUpper();
        }
    }
    static const QRegularExpression threeLetters(QStringLiteral("^[A-Z]{3}$"));
    // Stays empty unless the report is from production and has a three-letter code, so a missing
    // answer or another environment clears the country. " chn" has already become "CHN" by this
    // point.
    std::optional<QString> next;
    if (isMap) {
        const auto environment = report->find("environment");
        if (environment != report->end() && environment->is_string() &&
            environment->get<std::string>() == "production" &&
            threeLetters.match(candidate).hasMatch()) {
            next = candidate;
        }
    }
    // Repeated equal reports stay silent. The new country is stored before the signal, so a slot
    // that calls restricted() sees it.
    if (next != countryCode_) {
        countryCode_ = std::move(next);
        emit changed();
    }
}

// Forgets the country first, since it may have changed while the application was away. If it was
// CHN and still is, changed fires twice, once for the clearing and once for the answer. The stored
// revision is kept, so older reports are still dropped.
void StorefrontPolicy::onResumed() {
    applyReport(std::nullopt);
    // Not awaited: the lifecycle callback returns at once; refresh never fails.
    refresh();
}

// The slot captures this object while the connection is tied to the screen, which may live longer.
StorefrontAware::~StorefrontAware() {
    QObject::disconnect(connection_);
}

void StorefrontAware::watchStorefront(QObject* screen, StorefrontPolicy& policy) {
    // Dropping the previous connection first means that a repeated call leaves one notification
    // per change; on the first call there is nothing to drop.
    QObject::disconnect(connection_);
    connection_ = QObject::connect(&policy, &StorefrontPolicy::changed, screen,
                                   [this] { storefrontChanged(); });
}
