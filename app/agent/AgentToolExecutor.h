// Checks one tool call of the model and runs it: the call's name and arguments against the
// registry, then the tool itself, which also collects the task's evidence sources. Every refusal
// is a FormatException with a short fixed text; the run loop turns any failure into the step's
// own result, so none of these texts reaches the user.
#pragma once

#include "agent/AgentTools.h"
#include "agent/AgentWebReader.h"
#include "api/ModelToolTurn.h"
#include "core/Generation.h"
#include "core/Json.h"
#include "core/SearchProviderConfig.h"
#include "search/SearchClient.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

class AgentStore;
class AgentTask;

// Makes the clients of one search or one page read. The defaults make them with the default
// options; tests point them at a loopback server.
struct AgentToolClients {
    std::function<std::unique_ptr<SearchClient>(SearchProviderConfig config, QString apiKey)>
        searchClient = [](SearchProviderConfig config, QString apiKey) {
            return std::make_unique<SearchClient>(std::move(config), std::move(apiKey));
        };
    std::function<std::unique_ptr<agentWeb::AgentWebReader>()> webReader = [] {
        return std::make_unique<agentWeb::AgentWebReader>();
    };
};

// One per runner; it runs one call at a time. UI thread only. The owner may destroy it during a
// call: the call then fails without touching it.
class AgentToolExecutor final {
public:
    // `check` throws the run's stop error once the run is paused or out of time.
    AgentToolExecutor(AgentStore& store, std::function<void()> check,
                      AgentToolClients clients = {});
    AgentToolExecutor(const AgentToolExecutor&) = delete;
    AgentToolExecutor& operator=(const AgentToolExecutor&) = delete;
    ~AgentToolExecutor();

    // The result map of the call, whose entry in the task's steps has the index `step`.
    QCoro::Task<Json> execute(std::shared_ptr<AgentTask> task, ModelToolCall call, qint64 step);

    // Cancels the search or page read in progress, which then fails. Safe at any moment.
    void cancel();

    // The client of the search or the reader of the page read in progress, or null.
    const SearchClient* searchClient() const { return searchClient_.get(); }
    const agentWeb::AgentWebReader* webReader() const { return webReader_.get(); }

private:
    friend const AgentToolRegistry& agentToolRegistry();

    // The handlers of the registry.
    QCoro::Task<Json> searchWeb(std::shared_ptr<AgentTask> task, Json arguments, qint64 step);
    QCoro::Task<Json> readWebpage(std::shared_ptr<AgentTask> task, Json arguments, qint64 step);
    QCoro::Task<Json> searchProject(std::shared_ptr<AgentTask> task, Json arguments, qint64 step);
    QCoro::Task<Json> readProjectDocument(std::shared_ptr<AgentTask> task, Json arguments,
                                          qint64 step);
    QCoro::Task<Json> saveArtifact(std::shared_ptr<AgentTask> task, Json arguments, qint64 step);

    // The untrimmed text of arguments[key]: a string, not blank, of at most `maximum` UTF-16
    // units; else FormatException("Argument").
    static QString string(const Json& arguments, const char* key, qsizetype maximum);
    // Adds the entry to the task's sources unless one with its URL (or, without one, its label)
    // is listed; a listed entry only takes over a page read's text. At most 40 entries.
    static void addSource(AgentTask& task, Json source);

    AgentStore* store_;
    std::function<void()> check_;
    AgentToolClients clients_;
    std::unique_ptr<SearchClient> searchClient_;
    std::unique_ptr<agentWeb::AgentWebReader> webReader_;
    Generation generation_;
};
