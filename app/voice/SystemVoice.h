// The operating system's own speech synthesis and recognition, reached over the channel
// "orvalis/system_voice" of the messenger it is given. Its failures are VoiceExceptions with
// final texts; stop() never fails.
#pragma once

#include "core/BinaryMessenger.h"
#include "core/MethodChannel.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

class SystemVoice final {
public:
    static inline const QString channelName = QStringLiteral("orvalis/system_voice");

    explicit SystemVoice(BinaryMessenger& messenger);

    // Completes when the native side has finished speaking; the voice id goes only when set.
    QCoro::Task<> speak(QString text, QString locale, std::optional<QString> voiceId);
    // Ends speaking; every failure, a missing handler too, is ignored.
    QCoro::Task<> stop();
    // The checked transcript of a WAV file; a null answer counts as "".
    QCoro::Task<QString> transcribe(QByteArray wav, QString locale);
    QCoro::Task<> prepareRecognition(QString locale);

private:
    // The result of a successful call; the channel's failures as VoiceExceptions.
    QCoro::Task<Json> call(QString method, Json arguments);

    MethodChannel channel_;
};
