// A version answer from a script: the text, or a failure when none is set. While held, the
// answer waits until the test releases it.
#pragma once

#include "core/Errors.h"
#include "core/Promise.h"
#include "platform/AppVersion.h"

#include <deque>
#include <optional>

class FakeAppVersion final : public AppVersionSource {
public:
    QCoro::Task<QString> fullVersion() override {
        ++asked;
        if (hold) {
            held_.emplace_back();
            Future<bool> waiting = held_.back().future();
            co_await waiting;
        }
        if (!version) {
            throw StateError(QStringLiteral("no version information"));
        }
        // A copy: GCC 12 moves from the expression of a co_return, which would empty the script.
        QString answer = *version;
        co_return answer;
    }

    // Answers the oldest held request; false when none is held.
    bool release() {
        if (held_.empty()) {
            return false;
        }
        Promise<bool> first = std::move(held_.front());
        held_.pop_front();
        first.set(true);
        return true;
    }

    std::optional<QString> version = QStringLiteral("1.2.2+118");
    bool hold = false;
    int asked = 0;

private:
    std::deque<Promise<bool>> held_;
};
