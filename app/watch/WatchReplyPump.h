// One streamed reply for the watch, with its progress published from the operation's own
// coroutine: the model client hands chunks to a plain callback, which cannot await. One publish
// runs at a time; chunks that arrive meanwhile only grow the reply.
//
//   WatchReplyPump pump(*client, clock, 300, startedMs);
//   options.onChunk = [&](const QString& chunk) { reply += chunk; pump.grew(); };
//   auto streaming = client->streamReply(history, model, prompt, std::move(options));
//   co_await pump.run(std::move(streaming), publishProgress);
#pragma once

#include <QtGlobal>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

class Clock;
class ModelApiClient;

class WatchReplyPump final {
public:
    using PublishProgress = std::function<QCoro::Task<>()>;

    // Progress is due every intervalMs, counted from startedMs (the operation's stopwatch) for
    // the first.
    WatchReplyPump(ModelApiClient& client, const Clock& clock, int intervalMs, qint64 startedMs);
    WatchReplyPump(const WatchReplyPump&) = delete;
    WatchReplyPump& operator=(const WatchReplyPump&) = delete;

    // From the chunk callback, after the reply grew.
    void grew();
    // Ends the stream with this failure: the client is cancelled.
    void fail(std::exception_ptr failure);

    // Awaits the stream, publishing each due progress meanwhile. A failing publish cancels the
    // client. Throws the failure that stopped the stream (fail()'s or a publish's) before the
    // stream's own.
    QCoro::Task<> run(QCoro::Task<> stream, PublishProgress publishProgress);

private:
    struct State;
    // Keeps the stream's failure and wakes the loop when it ends.
    static QCoro::Task<> awaitStream(QCoro::Task<> stream, std::shared_ptr<State> state);

    ModelApiClient& client_;
    const Clock& clock_;
    int intervalMs_;
    std::shared_ptr<State> state_;
};
