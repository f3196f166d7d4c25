// The message of the voice failure that a call throws, or "no failure"; compared with T of the
// key the test expects, so it holds in whichever language the tables are in.
#pragma once

#include "i18n/I18n.h"
#include "voice/VoiceException.h"

#include <QString>

#include <QCoroTask>

#include <memory>

namespace testsupport {

template <typename F> QString voiceFailure(F&& call) {
    try {
        call();
    } catch (const VoiceException& error) {
        return error.message();
    }
    return QStringLiteral("no failure");
}

// What a task that may wait ended with: "no failure", the message of its voice failure, or
// "other failure". Keep the watching task alive while the watched one waits.
struct VoiceOutcome {
    bool done = false;
    QString failure;
};

template <typename T>
QCoro::Task<> watchVoice(QCoro::Task<T> task, std::shared_ptr<VoiceOutcome> outcome) {
    try {
        co_await std::move(task);
        outcome->failure = QStringLiteral("no failure");
    } catch (const VoiceException& error) {
        outcome->failure = error.message();
    } catch (...) {
        outcome->failure = QStringLiteral("other failure");
    }
    outcome->done = true;
}

inline QString voiceText(const char* key) {
    return T(QString::fromUtf8(key));
}

} // namespace testsupport
