/*
 * Runs one tool call of the model in two stages. execute() checks the name, arguments, project and
 * search switch, then calls the handler the registry names; each handler validates its own values,
 * waits for the store or a client, and returns a JSON result. Handlers that find evidence also
 * record it on the task through addSource(). Since the executor can be destroyed during a wait,
 * handlers take a guard beforehand and test it before touching members again, then call check_ so
 * that a stopped run adds no sources.
 */
#include "agent/AgentToolExecutor.h"

#include "agent/AgentEntries.h"
#include "agent/AgentStore.h"
#include "agent/AgentTask.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/KnowledgeSource.h"
#include "core/SettingsKeys.h"
#include "core/Sqlite.h"
#include "core/Text.h"

#include <utility>

namespace {

constexpr qsizetype agentToolsMaxSources = 40;
// Counted in UTF-16 units, the unit of QString sizes and of the offsets the model passes.
constexpr qsizetype agentToolsPageUnits = 8000;

[[noreturn]] void agentToolsRefuse(const char* why) {
    throw FormatException(QString::fromLatin1(why));
}

// After a wait: the executor may have been destroyed meanwhile, and then nothing of it is
// touched again.
void agentToolsRequireCurrent(const Guard& guard) {
    // This throws a StateError, unlike the FormatException of a refused call. It has to come
    // before check_ or any other member is used after a wait.
    if (!guard) {
        throw StateError(QStringLiteral("Tool executor destroyed"));
    }
}

// Holds the client of one search or page read in the executor's field for as long as the call
// runs; at the end, success or failure, the client is cancelled and the field cleared.
template <typename Client> class AgentToolsClientScope final {
public:
    AgentToolsClientScope(std::unique_ptr<Client>& field, std::unique_ptr<Client> client,
                          Guard guard)
        : field_(field)
        , guard_(std::move(guard)) {
        // The field owns the client so that cancel() can reach it from outside the call; client_
        // only remembers which client this scope put there.
        field_ = std::move(client);
        client_ = field_.get();
    }
    AgentToolsClientScope(const AgentToolsClientScope&) = delete;
    AgentToolsClientScope& operator=(const AgentToolsClientScope&) = delete;
    ~AgentToolsClientScope() {
        // The guard is tested first because field_ refers to a member of the executor, which no
        // longer exists if the executor was destroyed. The pointer comparison leaves a client
        // alone that another scope has put in the field since.
        if (guard_ && field_.get() == client_) {
            field_->cancel();
            field_.reset();
        }
    }

    Client& client() const { return *client_; }

private:
    std::unique_ptr<Client>& field_;
    Guard guard_;
    Client* client_ = nullptr;
};

// Owned copies of the two columns, so the row can be used after the statement and its connection
// are out of reach.
struct AgentToolsDocument {
    QString name;
    QString content;
};

} // namespace

AgentToolExecutor::AgentToolExecutor(AgentStore& store, std::function<void()> check,
                                     AgentToolClients clients)
    : store_(&store)
    , check_(std::move(check))
    , clients_(std::move(clients)) {}

AgentToolExecutor::~AgentToolExecutor() = default;

QCoro::Task<Json> AgentToolExecutor::execute(std::shared_ptr<AgentTask> task, ModelToolCall call,
                                             qint64 step) {
    check_();
    const AgentToolDefinition* definition = agentTool(call.name);
    // The null test comes first because the later conditions read definition. A tool limited to
    // projects is refused for a task without a project id.
    if (!definition || call.argumentError || !call.arguments.is_object() ||
        (definition->projectOnly && !task->projectId)) {
        agentToolsRefuse("Tool");
    }
    // An argument the registry does not list refuses the whole call instead of being dropped.
    for (const auto& [key, value] : call.arguments.items()) {
        if (!definition->properties.contains(key)) {
            agentToolsRefuse("Tool");
        }
    }
    for (const QString& name : definition->required) {
        // Only presence is tested: a required argument set to null passes here and is refused by
        // the handler that reads its value.
        if (!call.arguments.contains(json::toStd(name))) {
            agentToolsRefuse("Tool");
        }
    }
    if (definition->needsSearch) {
        const Guard guard = generation_.guard();
        const QString key(settingsKeys::searchEnabled);
        const std::optional<QString> enabled = co_await store_->chatStore().setting(key);
        agentToolsRequireCurrent(guard);
        // A setting that was never stored is an empty optional, which differs from "1", so search
        // counts as off until it is switched on.
        if (enabled != QStringLiteral("1")) {
            agentToolsRefuse("Search disabled");
        }
    }
    // Repeated because the run may have been paused or timed out while the setting was read.
    check_();
    auto running = (this->*definition->handler)(std::move(task), std::move(call.arguments), step);
    co_return co_await std::move(running);
}

void AgentToolExecutor::cancel() {
    // The clients are cancelled but not released: the waiting handler still uses its client, and
    // its scope clears the field when the call ends.
    if (searchClient_) {
        searchClient_->cancel();
    }
    if (webReader_) {
        webReader_->cancel();
    }
}

QCoro::Task<Json> AgentToolExecutor::searchWeb(std::shared_ptr<AgentTask> task, Json arguments,
                                               qint64) {
    const Guard guard = generation_.guard();
    ChatStore& chats = store_->chatStore();
    const std::optional<SearchProviderConfig> service = co_await chats.selectedSearchProvider();
    agentToolsRequireCurrent(guard);
    if (!service) {
        agentToolsRefuse("Search not configured");
    }
    auto keyRead = chats.searchApiKey(*service);
    const std::optional<QString> key = co_await std::move(keyRead);
    agentToolsRequireCurrent(guard);
    // A missing key and an empty one are refused alike, before any client is made.
    if (!key || key->isEmpty()) {
        agentToolsRefuse("Search key");
    }
    check_();
    // The scope lives to the end of the handler, so a refused query, a failed search or a stop
    // below also cancels the client and clears the field.
    const AgentToolsClientScope<SearchClient> scope(searchClient_,
                                                    clients_.searchClient(*service, *key), guard);
    const QString query = string(arguments, "query", 500);
    auto searching = scope.client().search(query);
    const SearchResult result = co_await std::move(searching);
    agentToolsRequireCurrent(guard);
    check_();
    Json entries = Json::array();
    for (const SearchSource& source : result.sources) {
        Json entry = Json::object();
        entry["label"] = agentEntries::jsonText(source.url);
        // update() overwrites equal keys, so a label in the source's own JSON would win over the
        // URL set above.
        entry.update(source.toJson());
        // A copy goes to the task because the entry is also returned. The model thus sees each hit
        // of this search, even one the task already lists or has no room for.
        addSource(*task, entry);
        entries.push_back(std::move(entry));
    }
    Json found = Json::object();
    found["sources"] = std::move(entries);
    co_return found;
}

QCoro::Task<Json> AgentToolExecutor::readWebpage(std::shared_ptr<AgentTask> task, Json arguments,
                                                 qint64) {
    const Guard guard = generation_.guard();
    const AgentToolsClientScope<agentWeb::AgentWebReader> scope(webReader_, clients_.webReader(),
                                                                guard);
    const QString url = string(arguments, "url", 4096);
    auto reading = scope.client().read(url);
    Json page = co_await std::move(reading);
    agentToolsRequireCurrent(guard);
    check_();
    Json entry = Json::object();
    // The URL comes from the reader's result rather than from the argument, and at() throws if the
    // result lacks it.
    entry["label"] = page.at("url");
    entry["title"] = page.at("url");
    entry["url"] = page.at("url");
    entry["excerpt"] = page.at("text");
    // This mark lets addSource() upgrade an entry that an earlier search listed under the same
    // URL.
    entry["read"] = true;
    addSource(*task, std::move(entry));
    co_return page;
}

QCoro::Task<Json> AgentToolExecutor::searchProject(std::shared_ptr<AgentTask> task, Json arguments,
                                                   qint64) {
    const Guard guard = generation_.guard();
    ChatStore& chats = store_->chatStore();
    // The project is looked up again at each call, so one that can no longer be found is refused
    // although the task still carries its id.
    const std::optional<ChatProject> project = co_await chats.project(task->projectId);
    agentToolsRequireCurrent(guard);
    if (!project) {
        agentToolsRefuse("Project not authorized");
    }
    const QString query = string(arguments, "query", 500);
    auto retrieving = chats.retrieveKnowledge(project->id, query);
    const QList<KnowledgeSource> excerpts = co_await std::move(retrieving);
    agentToolsRequireCurrent(guard);
    check_();
    Json sources = Json::array();
    for (const KnowledgeSource& excerpt : excerpts) {
        const Json label = agentEntries::jsonText(excerpt.label());
        Json entry = Json::object();
        entry["documentId"] = excerpt.documentId;
        entry["chunk"] = excerpt.chunk;
        // These entries have no URL, so the label is their identity in addSource(). The same label
        // goes into the returned copy, which ties what the model reads to the recorded source.
        entry["label"] = label;
        entry["title"] = agentEntries::jsonText(excerpt.name);
        entry["excerpt"] = agentEntries::jsonText(excerpt.text);
        addSource(*task, std::move(entry));
        Json listed = excerpt.toJson();
        listed["label"] = label;
        sources.push_back(std::move(listed));
    }
    Json found = Json::object();
    found["sources"] = std::move(sources);
    co_return found;
}

QCoro::Task<Json> AgentToolExecutor::readProjectDocument(std::shared_ptr<AgentTask> task,
                                                         Json arguments, qint64) {
    const Guard guard = generation_.guard();
    const std::optional<qint64> document =
        arguments.contains("document_id") ? json::asInt(arguments.at("document_id")) : std::nullopt;
    // A missing offset means 0, but one that is present and not an integer becomes empty and is
    // refused below.
    const std::optional<qint64> offset =
        arguments.contains("offset") ? json::asInt(arguments.at("offset")) : qint64{0};
    if (!task->projectId || !document || !offset || *offset < 0) {
        agentToolsRefuse("Document");
    }
    // The ids are captured by value, so the job depends neither on the executor nor on the task.
    // The project id in the query makes a document of another project look the same as a missing
    // one.
    auto job = [id = *document, projectId = *task->projectId](SqliteConnection& connection) {
        auto statement = connection.prepare("SELECT name, content FROM knowledge_documents "
                                            "WHERE id = ? AND project_id = ? LIMIT 1");
        statement.bindAll(id, projectId);
        std::optional<AgentToolsDocument> found;
        if (statement.step()) {
            found = AgentToolsDocument{statement.columnText(0), statement.columnText(1)};
        }
        return found;
    };
    const std::optional<AgentToolsDocument> row = co_await store_->chatStore().run(job);
    agentToolsRequireCurrent(guard);
    if (!row) {
        agentToolsRefuse("Document not authorized");
    }
    const QString& content = row->content;
    // An offset equal to the size is allowed and gives an empty page; anything larger would make
    // sliced() go out of range.
    if (*offset > content.size()) {
        agentToolsRefuse("Offset");
    }
    // An offset between the halves of a pair starts after it, and the page ends before a pair
    // it would split, so no page holds half a character.
    const qsizetype start = text::safeCutIndex(content, *offset) < *offset ? *offset + 1 : *offset;
    // For a text of 20000 units read from offset 0, the end is 8000 and next_offset is 8000. If a
    // pair occupies units 7999 and 8000, the end moves back to 7999, and the next page starts
    // there with the whole pair.
    const qsizetype end = text::safeCutIndex(content, start + agentToolsPageUnits);
    const QString page = content.sliced(start, end - start);
    // Built from the requested offset, not the adjusted start: document 12 at offset 8000 gives
    // D12@8000. Reading the same offset again yields the same label, so addSource() does not list
    // it twice.
    const QString label =
        QLatin1Char('D') + QString::number(*document) + QLatin1Char('@') + QString::number(*offset);
    check_();
    Json entry = Json::object();
    entry["documentId"] = *document;
    entry["label"] = json::toStd(label);
    entry["title"] = agentEntries::jsonText(row->name);
    entry["excerpt"] = agentEntries::jsonText(page);
    // The task gets a copy, which leaves the entry's values free to be moved into the result
    // below.
    addSource(*task, entry);
    Json result = Json::object();
    result["label"] = std::move(entry["label"]);
    result["name"] = std::move(entry["title"]);
    result["text"] = std::move(entry["excerpt"]);
    // A null tells the model that the document ends with this page; otherwise it passes the number
    // back as the next offset.
    result["next_offset"] = end < content.size() ? Json(qint64{end}) : Json(nullptr);
    co_return result;
}

QCoro::Task<Json> AgentToolExecutor::saveArtifact(std::shared_ptr<AgentTask> task, Json arguments,
                                                  qint64 step) {
    const QString name = string(arguments, "name", 100);
    const QString content = string(arguments, "content", 40000);
    // No guard is needed in this handler, because after the wait it uses only the returned entry
    // and nothing of the executor.
    auto writing = store_->writeArtifact(task, QString::number(step), name, content);
    const Json entry = co_await std::move(writing);
    Json result = Json::object();
    // The name is taken from the stored entry, not from the argument, and the content is not sent
    // back.
    result["saved"] = entry.at("name");
    co_return result;
}

QString AgentToolExecutor::string(const Json& arguments, const char* key, qsizetype maximum) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) {
        agentToolsRefuse("Argument");
    }
    QString value = json::toQString(found->get_ref<const std::string&>());
    // The length is measured before any trimming, so surrounding spaces count towards the limit.
    if (value.size() > maximum || text::isBlank(value)) {
        agentToolsRefuse("Argument");
    }
    return value;
}

void AgentToolExecutor::addSource(AgentTask& task, Json source) {
    const bool byUrl = source.contains("url");
    const Json& identity = byUrl ? source.at("url") : source.at("label");
    const char* identityKey = byUrl ? "url" : "label";
    for (Json& entry : task.sources) {
        const auto listed = entry.find(identityKey);
        if (listed == entry.end() || *listed != identity) {
            continue;
        }
        const auto read = source.find("read");
        // If a search listed a URL and the page is then read, the entry gains the mark and the
        // page text but keeps its title. In the opposite order the search hit carries no mark, so
        // the text already read stays.
        if (read != source.end() && *read == true) {
            entry["read"] = true;
            entry["excerpt"] = std::move(source.at("excerpt"));
        }
        return;
    }
    // The limit applies to new entries only. With 40 listed, a 41st is dropped without an error,
    // while a page read of a listed URL still updates its entry above.
    if (static_cast<qsizetype>(task.sources.size()) < agentToolsMaxSources) {
        task.sources.push_back(std::move(source));
    }
}
