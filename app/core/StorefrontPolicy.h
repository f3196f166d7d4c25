// Whether one vendor's models (OpenAI's) may be offered where the application runs. Desktop
// platforms never block; on phones the storefront country that the native side reports decides.
#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class BinaryMessenger;
class SystemAppearance;
class TimerSource;

// A refusal to save or call the vendor's service here; its text is ready to show.
class StorefrontRestrictedException : public AppException {
public:
    StorefrontRestrictedException();
};

class StorefrontPolicy final : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("orvalis/storefront");
    // The method refresh calls on the channel; the answer is a storefront report.
    static inline const QString storefrontMethod = QStringLiteral("getStorefront");
    static constexpr int defaultTimeoutMs = 5000;

    // The process-wide policy over the engine's messenger, the system timers and the platform's
    // lifecycle; created on first use.
    static StorefrontPolicy& instance();

    StorefrontPolicy(BinaryMessenger& messenger, TimerSource& timers, SystemAppearance& platform,
                     QObject* parent = nullptr);

    // The model id, trimmed and lower-cased, begins with "openai/" or "~openai/".
    static bool isOpenAIModel(const std::optional<QString>& model);
    // The model id, the preset id or the service's host names the vendor.
    static bool isOpenAI(const QString& baseUrl, const std::optional<QString>& model = std::nullopt,
                         const std::optional<QString>& presetId = std::nullopt);

    // Desktop: never. Phones: the storefront restricts the vendor and the service is its.
    bool blocks(const QString& baseUrl, const std::optional<QString>& model = std::nullopt,
                const std::optional<QString>& presetId = std::nullopt) const;
    // For the vendor's services: refreshes, then throws StorefrontRestrictedException when
    // blocked. Anything else completes at once.
    QCoro::Task<> requireAllowed(QString baseUrl, std::optional<QString> model = std::nullopt,
                                 std::optional<QString> presetId = std::nullopt);
    // Desktop: nothing. Phones: asks the native side within the time-out and applies its
    // answer; no answer in time (or a failed call) is applied as an empty report.
    QCoro::Task<> refresh();

    // Applies one report from the native side (a map with "revision", "countryCode" and
    // "environment"); any other shape clears the country code. Notifies when the code changed.
    void applyReport(const std::optional<Json>& report);

    // The production storefront's three-letter country, or none.
    const std::optional<QString>& countryCode() const { return countryCode_; }
    qint64 revision() const { return revision_; }
    // Whether the storefront in force restricts the vendor.
    bool restricted() const;

    int timeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

signals:
    void changed();

private:
    void onResumed();

    BinaryMessenger& messenger_;
    TimerSource& timers_;
    int timeoutMs_ = defaultTimeoutMs;
    std::optional<QString> countryCode_;
    qint64 revision_ = -1;
};

// Installs the process-wide policy as the rule that the service records and stores consult.
void installStorefrontServicePolicy();

// Mixed into a screen so that it rebuilds whenever the policy's answer may have changed:
//     class ModelList : public QWidget, private StorefrontAware { ... };
// The screen's constructor calls watchStorefront(this) and implements storefrontChanged().
class StorefrontAware {
public:
    StorefrontAware(const StorefrontAware&) = delete;
    StorefrontAware& operator=(const StorefrontAware&) = delete;

protected:
    StorefrontAware() = default;
    ~StorefrontAware();

    // Starts listening; the listener stops when the screen or this mix-in goes away.
    void watchStorefront(QObject* screen, StorefrontPolicy& policy = StorefrontPolicy::instance());
    // Rebuild the screen, with no other change.
    virtual void storefrontChanged() = 0;

private:
    QMetaObject::Connection connection_;
};
