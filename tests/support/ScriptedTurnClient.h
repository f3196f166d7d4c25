// Tool turns that a test scripts: each turn answers with the next entry of a shared script (a
// turn, a failure, or a hold the test releases later), and every request is recorded. cancel()
// fails a held turn or history with the stop error ("i18n.reply_stopped"), as the service's
// client does. The runner makes a new client for every run; all of them share one script.
#pragma once

#include "agent/AgentTurnClient.h"
#include "core/Clock.h"
#include "core/Promise.h"

#include <QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class ScriptedTurnClient final : public AgentTurnClient {
public:
    struct Answer {
        std::optional<ModelToolTurn> turn;
        std::exception_ptr failure;
        bool hold = false; // waits for Script::release or the client's cancel
    };

    struct Request {
        Json messages;
        QString model;
        int outputLimit = 0;
        QString systemPrompt;
        Json tools;
        bool allowTools = false;
        qint64 window = 0;
        qint64 atMs = 0; // the script's clock when the turn was asked for
    };

    struct HistoryRequest {
        QList<ChatMessage> history;
        QString model;
        QString systemPrompt;
        qint64 window = 0;
        QHash<qint64, Json> storedAssistantMessages;
        int outputLimit = 0;
    };

    struct Script {
        std::deque<Answer> answers;
        // The history each run gets: none gives {"role", "content"} of every chat message.
        std::optional<Json> history;
        bool holdHistory = false;     // the next toolHistory waits for release
        bool trimHistory = false;     // toolHistory reports a trimmed history
        const Clock* clock = nullptr; // dates the requests when set

        std::vector<Request> requests;
        std::vector<HistoryRequest> histories;
        int clients = 0;
        int cancels = 0;

        // Whether a turn or a history is waiting.
        bool holding() const { return held_ != nullptr; }
        // Ends the waiting turn or history with the answer (a failure, or a turn; a history
        // hold takes no turn and goes on as unheld).
        void release(Answer answer);
        void release();

        void addText(const QString& text, std::optional<qint64> inputTokens = 10,
                     std::optional<qint64> outputTokens = 5);
        void addCalls(const QList<ModelToolCall>& calls, const QString& text = {});
        void addFailure(std::exception_ptr failure);
        void addHold();

    private:
        friend class ScriptedTurnClient;
        std::shared_ptr<Promise<Answer>> held_;
    };

    explicit ScriptedTurnClient(std::shared_ptr<Script> script);

    QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                        QString systemPrompt, Json tools, bool allowTools,
                                        qint64 window) override;
    QCoro::Task<Json> toolHistory(QList<ChatMessage> history, QString model, QString systemPrompt,
                                  qint64 window, QHash<qint64, Json> storedAssistantMessages,
                                  std::function<void(int)> onTrimmed, int outputLimit) override;
    void cancel() override;

    // A turn in the service's openAi form: the text, then the calls with their arguments.
    static ModelToolTurn turn(const QString& text, const QList<ModelToolCall>& calls,
                              std::optional<qint64> inputTokens = 10,
                              std::optional<qint64> outputTokens = 5);
    // A call with arguments given as JSON text (an object).
    static ModelToolCall call(const QString& id, const QString& name, const char* arguments = "{}");
    static std::exception_ptr stopError();

private:
    QCoro::Task<Answer> hold();

    std::shared_ptr<Script> script_;
    bool cancelled_ = false;
};
