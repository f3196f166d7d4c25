// What the watch worker asks of the phone for one request: the operations of the watch chat
// processor, behind an interface so the dispatch can be run against scripted operations.
#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

// Hands one payload (a map with "stage") on; completes once it was handed on.
using WatchPublish = std::function<QCoro::Task<>(Json payload)>;

// Synthesised speech: the audio and "wav" or "mp3".
struct WatchSpeech {
    QByteArray audio;
    QString format;
};

class WatchOperations {
public:
    WatchOperations() = default;
    WatchOperations(const WatchOperations&) = delete;
    WatchOperations& operator=(const WatchOperations&) = delete;
    virtual ~WatchOperations() = default;

    virtual QCoro::Task<> process(QByteArray audio, std::optional<bool> autoSend,
                                  WatchPublish publish, std::optional<bool> speak) = 0;
    virtual QCoro::Task<> sendTranscript(QString transcript, WatchPublish publish,
                                         std::optional<bool> speak) = 0;
    virtual QCoro::Task<QString> remoteTranscribe(QByteArray audio) = 0;
    virtual QCoro::Task<> remoteReply(QString history, qint64 providerId, QString model,
                                      WatchPublish publish, bool requireComplete,
                                      bool searchEnabled,
                                      std::optional<QString> searchProviderId) = 0;
    virtual QCoro::Task<WatchSpeech> remoteSpeak(QString text) = 0;
    virtual QCoro::Task<> syncTurn(QString turn) = 0;
    virtual QCoro::Task<Json> configuration(bool includeKeys = true) = 0;
    virtual QCoro::Task<Json> preferences() = 0;
};
