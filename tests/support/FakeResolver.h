// A name resolver with fixed answers for tests of connection control.
#pragma once

#include "core/Clock.h"
#include "platform/http/AddressPolicy.h"
#include "platform/http/HttpTypes.h"

#include <QHash>
#include <QStringList>

namespace testsupport {

class FakeResolver final : public http::HostResolver {
public:
    // host -> addresses in order; a host without an entry is not found.
    void add(const QString& host, QList<QHostAddress> addresses) {
        // Adding a host again replaces its earlier addresses.
        answers_.insert(host, std::move(addresses));
    }
    void setDelayMs(int ms) { delayMs_ = ms; }
    const QStringList& asked() const { return asked_; }

    QCoro::Task<QList<QHostAddress>> resolve(QString host, int timeoutMs) override {
        asked_.append(host);
        if (delayMs_ > 0) {
            // With a delay of 50 and a timeout of 20, this waits 20 ms and throws; with 20 and 50
            // it waits 20 ms and goes on to the answer. Equal values count as a timeout, and a
            // timeout of 0 or less sets no limit.
            if (timeoutMs > 0 && delayMs_ >= timeoutMs) {
                co_await sleepFor(systemTimers(), timeoutMs);
                throw http::HttpException(http::HttpFailureKind::Timeout,
                                          QStringLiteral("Timed out (resolve)"), false,
                                          http::TimeoutPhase::Resolve);
            }
            co_await sleepFor(systemTimers(), delayMs_);
        }
        // Looked up after the delay, so an unknown host also fails late. A host added with an
        // empty list is found and answers no addresses.
        if (!answers_.contains(host)) {
            throw http::HttpException(http::HttpFailureKind::HostNotFound,
                                      QStringLiteral("Host not found"));
        }
        co_return answers_.value(host);
    }

private:
    QHash<QString, QList<QHostAddress>> answers_;
    QStringList asked_;
    int delayMs_ = 0;
};

} // namespace testsupport
