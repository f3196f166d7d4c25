// A model client whose reply stream, chat title and stop a test scripts on the manual clock:
// chunks at set times after the stream began, then an optional failure, and a title that comes
// after a set time. cancel() ends a waiting stream or title with the stop error, as the real
// client does.
#pragma once

#include "api/ModelApiClient.h"
#include "core/Clock.h"
#include "core/Promise.h"
#include "i18n/I18n.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

class ScriptedReplyClient final : public ModelApiClient {
public:
    struct Chunk {
        qint64 atMs; // since the stream began
        QString text;
    };

    explicit ScriptedReplyClient(TimerSource& timers, ProviderConfig config = {})
        : ModelApiClient(std::move(config), QStringLiteral("scripted-key"))
        , timers_(timers) {}

    // The script.
    std::vector<Chunk> chunks;
    QList<SearchSource> searchResults; // reported before the first chunk when not empty
    std::optional<ReplyUsage> usage;   // reported after the last chunk
    std::exception_ptr failure;        // thrown after the chunks, at failAtMs
    qint64 failAtMs = 0;
    std::optional<QString> title;
    qint64 titleAtMs = 0;

    // What the test sees.
    int streams = 0;
    int titleRequests = 0;
    int chunksDelivered = 0;
    int cancels = 0;
    QList<ApiMessage> history;
    QString systemPrompt;
    bool requiredComplete = false;
    std::optional<WebSearchRequest> webSearch;

    void cancel() override {
        ModelApiClient::cancel();
        ++cancels;
        cancelled_ = true;
        if (std::shared_ptr<Promise<bool>> waiting = std::exchange(waiting_, nullptr)) {
            waiting->setException(stopError());
        }
    }

    QCoro::Task<> streamReply(QList<ApiMessage> messages, QString, QString prompt,
                              StreamReplyOptions options) override {
        ++streams;
        history = std::move(messages);
        systemPrompt = std::move(prompt);
        requiredComplete = options.requireComplete;
        webSearch = options.webSearch;
        if (!searchResults.isEmpty() && options.onSearchResults) {
            options.onSearchResults(searchResults);
        }
        qint64 elapsed = 0;
        for (const Chunk& chunk : chunks) {
            auto waiting = wait(chunk.atMs - elapsed);
            co_await std::move(waiting);
            elapsed = chunk.atMs;
            ++chunksDelivered;
            options.onChunk(chunk.text);
            if (cancelled_) {
                std::rethrow_exception(stopError());
            }
        }
        if (usage && options.onUsage) {
            options.onUsage(*usage);
        }
        if (failure) {
            auto waiting = wait(failAtMs - elapsed);
            co_await std::move(waiting);
            std::rethrow_exception(failure);
        }
    }

    QCoro::Task<std::optional<QString>> generateTopicTitle(QString, QString, QString) override {
        ++titleRequests;
        auto waiting = wait(titleAtMs);
        co_await std::move(waiting);
        co_return title;
    }

private:
    static std::exception_ptr stopError() {
        return std::make_exception_ptr(ApiException(T(QStringLiteral("i18n.reply_stopped"))));
    }

    QCoro::Task<> wait(qint64 ms) {
        if (cancelled_) {
            std::rethrow_exception(stopError());
        }
        if (ms <= 0) {
            co_return;
        }
        auto promise = std::make_shared<Promise<bool>>();
        waiting_ = promise;
        const std::unique_ptr<TimerHandle> timer =
            timers_.start(int(ms), [promise] { promise->set(true); });
        Future<bool> done = promise->future();
        (void)co_await done;
        waiting_ = nullptr;
    }

    TimerSource& timers_;
    bool cancelled_ = false;
    std::shared_ptr<Promise<bool>> waiting_;
};
