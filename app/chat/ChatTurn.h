// The conversation turn: a send resolves the chat's service, model, key and system prompt,
// stores the user message (creating the chat for a new-chat draft) and obtains the reply, which
// streams in live, is stored with its timings, usage and sources whatever the screen shows by
// then, and turns a failure into the error card's action. Also stop, retry and chat titles.
#pragma once

#include "agent/AgentTask.h"
#include "api/ModelApiClient.h"
#include "chat/ChatErrorAction.h"
#include "core/ChatAttachment.h"
#include "core/ChatMessage.h"
#include "core/ChatTopic.h"
#include "core/ProviderConfig.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <exception>
#include <memory>
#include <vector>

class ChatHomeState;
struct NewMessageDetails;

class ChatTurn final {
public:
    static constexpr int minKnowledgeBudget = 512;
    static constexpr int maxKnowledgeBudget = 2400;
    // One reply's text, in bytes of UTF-8. A service that never ends would otherwise grow the
    // reply until the window froze and memory ran out; past this the reply ends as stopped and
    // what came is stored.
    static constexpr qsizetype maxReplyUtf8Bytes = 8 * 1024 * 1024;

    explicit ChatTurn(ChatHomeState& state);

    QCoro::Task<> send();
    // Synchronous: marks the stop, cancels the reply's client and pauses an agent run.
    void stopReply();
    QCoro::Task<> retryReply();
    // In agent mode, retries the task's message in the chat shown, which resumes the task while
    // its service and model still match.
    QCoro::Task<> resumeAgent(std::shared_ptr<AgentTask> task);
    // The error card's action: stores the reply that the store refused before.
    QCoro::Task<> saveUnsavedReply();
    // Stores the chat's refused reply, if it has one; false when the store refuses it again
    // (the card then says why).
    QCoro::Task<bool> storeUnsavedReply(qint64 topicId);
    // Re-reads the chat list and the project list; when the chat shown is gone, reloads.
    QCoro::Task<> refreshTopics();
    // The screen goes away: the running reply's text so far, with its times and usage, is
    // handed to the database thread now; the reply's own end stores nothing more.
    void storeRunningReply();

    // How many replies this screen's turns stored in the chat: a read of its messages that such
    // a store overlapped reads them again.
    qint64 storedReplies(qint64 topicId) const { return storedReplies_.value(topicId); }

    // The knowledge excerpts' token budget for a context window.
    static int knowledgeBudget(int contextWindowTokens);
    // The error card's action for a failed turn (the first matching row wins).
    static ChatErrorAction failureAction(std::exception_ptr failure, bool replyTextEmpty);
    // A stored task goes on with this service and model only when it was made for them.
    static bool taskMatches(const AgentTask& task, const ProviderConfig& provider,
                            const QString& model);

private:
    // What one turn streams with.
    struct Request {
        ChatTopic chat;
        ProviderConfig provider;
        QString model;
        QString apiKey;
        QString systemPrompt;
        std::vector<ChatMessage> history;
        // The card's text when the reply cannot be stored: the send's or the retry's.
        QString storeFailedKey = QStringLiteral("i18n.send_failed");
    };
    struct Reply;

    QCoro::Task<> sendMessage(QString text);
    // "continue" resumes the stopped task of the chat's last message instead of being sent;
    // false when the word is to be sent as a message.
    QCoro::Task<bool> continueTask(Request& request, const QString& text, qint64 generation);
    // Stores the user message (step 9 of a send); false when the send gave up.
    QCoro::Task<bool> storeUserMessage(Request& request, const QString& text);
    // The new chat with its first message; false when the screen went away meanwhile.
    QCoro::Task<bool> createChat(Request& request, const QString& text,
                                 const QList<ChatAttachment>& attachments, const QString& draftKey);
    QCoro::Task<> addToChat(const Request& request, const QString& text,
                            const QList<ChatAttachment>& attachments, const QString& draftKey);
    QCoro::Task<> requestReply(Request request);
    QCoro::Task<> streamReply(const Request& request, Reply& reply);
    // The agent answers: the task of the last message goes on, or a new one starts.
    QCoro::Task<> runAgent(const Request& request, Reply& reply);
    QCoro::Task<std::shared_ptr<AgentTask>> agentTaskFor(const Request& request, Reply& reply);
    // The project's excerpts for the question, shown while the chat is.
    QCoro::Task<> retrieveKnowledge(const Request& request, Reply& reply, int window);
    // The search service and key when the turn searches the web; fails without a usable one.
    QCoro::Task<std::optional<WebSearchRequest>> webSearchFor(const Request& request);
    // The final steps, on every outcome.
    QCoro::Task<> finishReply(const Request& request, Reply& reply);
    NewMessageDetails detailsOf(const Reply& reply) const;
    // Appends a chunk up to the reply's limit; past it the reply is cut and its client closed.
    static void appendChunk(Reply& reply, const QString& chunk);
    // The store refused the finished reply: it stays on screen with the card's way to store it.
    void keepUnsaved(const Request& request, const QString& text, const NewMessageDetails& details,
                     std::exception_ptr failure);
    void startTicker(qint64 topicId, qint64 startedMs);
    void generateTitle(const Request& request, QString userText, QString replyText);
    // The error card when a chat's service is missing, blocked or has no key; false then.
    bool requireService(const ProviderConfig* provider, std::optional<qint64> providerId,
                        const char* missingKey);
    void clearComposer();
    // The composer takes drafts again, under the key of what it shows now.
    void rebindDraft();
    // Agent mode is on and this screen can make runners.
    bool agentMode() const;

    ChatHomeState& state_;
    // The reply in progress, which the release stores at once.
    const Request* runningRequest_ = nullptr;
    Reply* runningReply_ = nullptr;
    QHash<qint64, qint64> storedReplies_;
    // Counts sends and retries: the end of a reply lowers `sending`, so a send that finishes its
    // last steps after a newer one began leaves that one's flag alone.
    quint64 sendRuns_ = 0;
};
