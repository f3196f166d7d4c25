// The application's store over model_chat.db. A facade: the opening and schema, the settings,
// and later the chats, prompts, drafts, projects and services each live in their own
// ChatStore*.cpp file, all as members of this class.
#pragma once

#include "core/CachedModelList.h"
#include "core/ChatAttachment.h"
#include "core/ChatMessage.h"
#include "core/ChatProject.h"
#include "core/ChatSelection.h"
#include "core/ChatTopic.h"
#include "core/Database.h"
#include "core/Json.h"
#include "core/KnowledgeSource.h"
#include "core/ModelPrompt.h"
#include "core/ProjectKnowledge.h"
#include "core/ProviderConfig.h"
#include "core/SearchProviderConfig.h"
#include "core/SettingsStore.h"
#include "voice/VoiceProviderConfig.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The configuration-change broadcast: `changed` is emitted, without payload and queued, after
// a write that changes what the watch companion and the service pickers depend on.
class ConfigurationChanges : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// The store found its file damaged: `found` is emitted, queued, once the store has entered the
// damaged state, in which it writes nothing more.
class StoreDamage : public QObject {
    Q_OBJECT
signals:
    void found();
};

class AttachmentStore;
class Clock;
class SecretStore;

// What addMessage stores besides the role, content, model and service; every member may be
// left out. Name the value before awaiting (GCC 12 and aggregates inside co_await).
struct NewMessageDetails {
    QList<SearchSource> searchSources;
    QList<ChatAttachment> attachments;
    QList<KnowledgeSource> knowledgeSources;
    std::optional<qint64> firstTokenMs;
    std::optional<qint64> totalMs;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<QString> draftKey; // the composer draft the message came from, deleted with it
};

struct NewTopicDetails {
    QList<ChatAttachment> attachments;
    std::optional<QString> draftKey;
    std::optional<qint64> projectId;
};

// The fields updateTopic changes besides updated_at; a member left out keeps the column.
struct TopicChanges {
    std::optional<QString> title;
    std::optional<qint64> providerId;
    std::optional<QString> model;
};

// A stored message that cannot be read (damaged JSON or a column of the wrong type). The row
// is left as it is.
class ChatDataException : public FormatException {
public:
    ChatDataException(qint64 messageId, const QString& detail);
    qint64 messageId() const noexcept { return messageId_; }
    const QString& detail() const noexcept { return detail_; }

private:
    qint64 messageId_;
    QString detail_;
};

// A stored model service whose protocol this version does not know (a later version's, say). It
// is left out of every list of services and never rewritten.
struct UnusableProvider {
    qint64 id = 0;
    QString name;
    QString protocol; // the stored wire id

    friend bool operator==(const UnusableProvider&, const UnusableProvider&) = default;
};

class ChatStore final : public SettingsStore {
public:
    static constexpr int schemaVersion = 7;
    static constexpr const char* databaseFileName = "model_chat.db";

    // The one store of the application, created on first use and never destroyed. It opens
    // through the installed database factory (configureDesktopSqlite).
    static ChatStore& instance();

    // A store that opens model_chat.db through `factory`; null means the installed factory
    // at the first open (or one over the application support folder when none is installed).
    explicit ChatStore(std::shared_ptr<DatabaseFactory> factory = nullptr);
    // A store of its own over `<applicationSupportFolder>/databases/model_chat.db` (tests).
    explicit ChatStore(const QString& applicationSupportFolder);
    ~ChatStore() override;
    ChatStore(const ChatStore&) = delete;
    ChatStore& operator=(const ChatStore&) = delete;

    // The open database; the first call opens it (concurrent first calls share that open), and
    // after a failed open the next call tries again. Never returns null.
    QCoro::Task<Database*> db();
    // Runs the jobs still queued (within the database's shutdown cap) and closes the file, as
    // the application does at exit; a later call of db() opens it again.
    void close();

    // Shorthands for `(co_await db())->run(job)` and `->transaction(job)`, with the same rule
    // for jobs that own data (see Database::run).
    template <typename F> QCoro::Task<Database::JobResult<F>> run(F&& job) {
        static_assert(Database::safeJobArgument<F>,
                      "pass a job that owns data as a named variable");
        return runOnDatabase(std::decay_t<F>(std::forward<F>(job)), false);
    }
    template <typename F> QCoro::Task<Database::JobResult<F>> transaction(F&& job) {
        static_assert(Database::safeJobArgument<F>,
                      "pass a job that owns data as a named variable");
        return runOnDatabase(std::decay_t<F>(std::forward<F>(job)), true);
    }

    // Shorthand for `(co_await db())->read(job, cancellation)`.
    template <typename F>
    QCoro::Task<Database::JobResult<F>> read(F&& job, DatabaseCancellation cancellation) {
        static_assert(Database::safeJobArgument<F>,
                      "pass a job that owns data as a named variable");
        return readOnDatabase(std::decay_t<F>(std::forward<F>(job)), std::move(cancellation));
    }

    // Connect to `changed` to hear of configuration changes.
    ConfigurationChanges& watchConfigurationChanges() noexcept { return *changes_; }

    // ---- The damaged state (ChatStore.cpp) ----
    // Once the file was found damaged, every operation fails with DatabaseDamagedException and
    // nothing is written; connect to `found` to hear of it.
    StoreDamage& watchDamage() noexcept { return *damage_; }
    bool damaged() const noexcept { return damageCopy_.has_value(); }
    // The database file; empty before the first call of db().
    QString databasePath() const;
    // Where the copy of the damaged file was kept; empty when none could be made.
    QString damageCopyPath() const { return damageCopy_.value_or(QString()); }
    // Closes the damaged file and moves it (with its log and index) aside under a name with the
    // time, never deleting it; the next operation creates an empty store. Returns the new path
    // of the file. Throws StateError, changing nothing more, when the file cannot be moved.
    QString setDamagedFileAside();

    // ---- Settings (ChatStoreSettings.cpp) ----
    QCoro::Task<std::optional<QString>> setting(const QString& key) override;
    // One job for all the keys.
    QCoro::Task<QHash<QString, QString>> settings(QStringList keys) override;
    // True while nothing has asked for the database and neither its file nor a write-ahead log
    // of it exists: a fresh profile, whose database is created by the first real access.
    bool knownEmpty() const override;
    QCoro::Task<> saveSetting(const QString& key, const QString& value) override;
    QCoro::Task<> deleteSetting(const QString& key) override;
    // The same rows inside a job of the caller, with no change broadcast.
    static void putSetting(SqliteConnection& connection, const QString& key, const QString& value);
    static std::optional<QString> settingValue(SqliteConnection& connection, const QString& key);
    static void removeSetting(SqliteConnection& connection, const QString& key);

    // ---- Model services, API keys and the model cache (ChatStoreProviders.cpp) ----
    // Every stored service of a protocol this version knows, newest first.
    QCoro::Task<std::vector<ProviderConfig>> providers();
    // The stored services of a protocol it does not know, newest first.
    QCoro::Task<std::vector<UnusableProvider>> unusableProviders();
    // Inserts (id 0) or updates the service, writes a non-empty key to provider_<id> (an empty
    // or absent key keeps the stored one) and fires one configuration change; returns the id.
    // Fails before any write when the key cannot be stored, the regional rule refuses the
    // service, or the row of an existing service has gone. A new service whose key the key
    // store refuses is not kept.
    QCoro::Task<qint64> saveProvider(ProviderConfig config, std::optional<QString> apiKey);
    // The stored key of a model service, or none.
    QCoro::Task<std::optional<QString>> apiKey(qint64 providerId);
    // The cached model ids when they were fetched from this service's endpoint and protocol.
    QCoro::Task<std::optional<CachedModelList>> cachedModels(ProviderConfig config);
    // Stores the normalised ids with the current time; nothing for an unsaved service or when
    // no id remains.
    QCoro::Task<> saveModelCache(ProviderConfig config, QStringList modelIds);
    QCoro::Task<> deleteModelCache(qint64 providerId);

    // The platform's key store (the keychain under the application's name) unless another was
    // set; every key of every service kind goes through it.
    SecretStore& secretStore();
    void setSecretStore(std::shared_ptr<SecretStore> store);
    // The clock that stamps stored times; the system clock unless another was set (not owned).
    void setClock(const Clock* clock);
    const Clock& clock() const;

    // ---- Chat model selection (ChatStoreSelection.cpp) ----
    QCoro::Task<std::optional<ChatSelection>> lastChatSelection();
    // Writes the selection as the chat's and the watch's choice, in one transaction.
    QCoro::Task<> saveLastChatSelection(ChatSelection selection);
    // Writes the watch's choice and empties watch_topic_id, in one transaction.
    QCoro::Task<> saveWatchChatSelection(ChatSelection selection);

    // ---- Search and speech services (ChatStoreSearch.cpp) ----
    // Saved search services in saving order, then one derived service for each model service
    // at DeepSeek's official API that no entry links to. A damaged stored list fails.
    QCoro::Task<QList<SearchProviderConfig>> searchProviders();
    QCoro::Task<std::optional<SearchProviderConfig>> selectedSearchProvider();
    // Checks (FormatException with one message, nothing written), key, list, choice, event.
    QCoro::Task<> saveSearchProvider(SearchProviderConfig config, QString apiKey);
    QCoro::Task<> deleteSearchProvider(QString id);
    QCoro::Task<std::optional<QString>> searchApiKey(SearchProviderConfig config);
    // Readable entries only; unreadable ones stay stored as they are.
    QCoro::Task<QList<VoiceProviderConfig>> voiceProviders();
    QCoro::Task<> saveVoiceProvider(VoiceProviderConfig config, std::optional<QString> apiKey);
    QCoro::Task<> deleteVoiceProvider(QString id);
    QCoro::Task<std::optional<QString>> voiceApiKey(VoiceProviderConfig config);
    // The model service with its linked search and speech services, cache, last selection and
    // key; a sequence of separate writes.
    QCoro::Task<> deleteProvider(qint64 providerId);

    // ---- Chats and messages (ChatStoreChats.cpp) ----
    // Every chat: pinned first (newest pin first), then by last change, then newest id.
    QCoro::Task<std::vector<ChatTopic>> topics();
    // The chat's messages, oldest first. A damaged attachments column leaves that message
    // without attachments (attachmentsUnreadable); a damaged knowledge_sources column or a
    // column of the wrong type fails the whole read with ChatDataException.
    QCoro::Task<std::vector<ChatMessage>> messages(qint64 topicId);
    // Stores the message, moves the chat's updated_at and deletes the draft, in one
    // transaction; returns the new message's id.
    QCoro::Task<qint64> addMessage(qint64 topicId, QString role, QString content, QString modelId,
                                   ProviderConfig provider, NewMessageDetails details = {});
    // Creates the chat with its first user message (and deletes the draft) in one
    // transaction; returns the new chat's id.
    QCoro::Task<qint64> createTopicWithMessage(ProviderConfig provider, QString model,
                                               QString content, NewTopicDetails details = {});
    // Always moves updated_at; sets the given fields.
    QCoro::Task<> updateTopic(qint64 topicId, TopicChanges changes);
    // Sets the title only while the chat still has `expectedTitle`; updated_at stays. True
    // when the row changed.
    QCoro::Task<bool> updateTopicTitleIfUnchanged(qint64 topicId, QString expectedTitle,
                                                  QString newTitle);

    // ---- System prompt, model prompts and memory (ChatStorePrompts.cpp) ----
    QCoro::Task<QString> globalPrompt();
    QCoro::Task<> saveGlobalPrompt(QString prompt);
    // Ordered by provider_id, model.
    QCoro::Task<std::vector<ModelPrompt>> modelPrompts();
    // Trims both; an empty model fails with "i18n.enter_model_id_prompt", an empty prompt
    // deletes the pair's row.
    QCoro::Task<> saveModelPrompt(qint64 providerId, QString model, QString prompt);
    QCoro::Task<> deleteModelPrompt(qint64 providerId, QString model);
    // The global prompt and the model prompt, without memory or project (the watch's requests).
    QCoro::Task<QString> systemPrompt(qint64 providerId, QString model);
    // The whole system prompt of a chat request. With a stored chat its project and its own
    // memory switch replace `projectId` and `topicOverride`.
    QCoro::Task<QString> chatSystemPrompt(qint64 providerId, QString model,
                                          std::optional<qint64> topicId,
                                          std::optional<qint64> projectId = std::nullopt,
                                          std::optional<bool> topicOverride = std::nullopt);
    QCoro::Task<bool> memoryEnabled();
    QCoro::Task<> setMemoryEnabled(bool enabled);
    QCoro::Task<bool> memoryInGlobalPrompt();
    QCoro::Task<> setMemoryInGlobalPrompt(bool enabled);
    QCoro::Task<std::optional<bool>> memoryTopicOverride(qint64 topicId);
    QCoro::Task<> setMemoryTopicOverride(qint64 topicId, bool enabled);
    // False for a chat inside a project; otherwise the memory rule.
    QCoro::Task<bool> chatUsesMemory(qint64 topicId);
    QCoro::Task<QString> memoryProfile();
    QCoro::Task<qint64> memoryRevision();
    QCoro::Task<qint64> memoryCursor(qint64 topicId);
    // The user's own edit: the clipped text and the next revision, in one transaction.
    QCoro::Task<> saveMemoryProfile(QString profile);
    // Guarded writes of the background merge: false, writing nothing, when the revision moved,
    // memory no longer applies to the chat, or the chat is gone or inside a project.
    QCoro::Task<bool> advanceMemoryCursor(qint64 topicId, qint64 cursor, qint64 expectedRevision);
    // As advanceMemoryCursor, and also false for a merged profile that clips to nothing.
    QCoro::Task<bool> saveMergedMemory(qint64 topicId, QString mergedProfile, qint64 cursor,
                                       qint64 expectedRevision);

    // ---- Projects, chat placement and history search (ChatStoreProjects.cpp) ----
    // Every project, newest first.
    QCoro::Task<std::vector<ChatProject>> projects();
    // None for no id or a missing row.
    QCoro::Task<std::optional<ChatProject>> project(std::optional<qint64> projectId);
    // Inserts (no id) or updates the project with the trimmed values; returns its id. Name
    // (not blank, at most 60 units), instructions (8000) and memory (4000) are measured as
    // given: "i18n.project_invalid". An id without a row: StateError "i18n.project_missing".
    QCoro::Task<qint64> saveProject(QString name, QString instructions, QString memory,
                                    std::optional<qint64> id = std::nullopt);
    // Moves the project's chats out of projects (each memory cursor to its newest message),
    // deletes the project with its knowledge and its new-chat draft in one transaction, then
    // the draft's attachment files.
    QCoro::Task<> deleteProject(qint64 projectId);
    // Puts the chat into the project (none: out of projects) and its memory cursor at its
    // newest message, in one transaction; updated_at stays. Nothing for a missing chat.
    QCoro::Task<> moveTopic(qint64 topicId, std::optional<qint64> projectId);
    // pinned_at = now (ms) or 0; updated_at stays.
    QCoro::Task<> pinTopic(qint64 topicId, bool pinned);
    // Chats whose title or messages contain the trimmed query literally (ASCII letters in any
    // case), within the project, or outside projects when outsideProjectsOnly, or everywhere:
    // one hit per matching message, newest first, and one for a title-only match; at most 100.
    // `cancellation` calls the search off (DatabaseCancelledException: nothing to show).
    QCoro::Task<std::vector<HistoryMatch>> searchHistory(QString query,
                                                         std::optional<qint64> projectId,
                                                         bool outsideProjectsOnly,
                                                         DatabaseCancellation cancellation = {});

    // ---- Project knowledge base (ChatStoreKnowledge.cpp) ----
    // The project's documents, newest first.
    QCoro::Task<std::vector<KnowledgeDocument>> knowledgeDocuments(qint64 projectId);
    // The document's content; empty when there is no such document.
    QCoro::Task<QString> knowledgeText(qint64 documentId);
    // insertProjectKnowledge in one transaction; returns the new document's id.
    QCoro::Task<qint64> addKnowledge(qint64 projectId, QString name, QString text);
    // Deletes the document; its windows go by cascade.
    QCoro::Task<> deleteKnowledge(qint64 documentId);
    // The windows sharing the most terms with the query whose estimated cost fits the token
    // budget, at most 6; empty without terms or for a budget below 1.
    QCoro::Task<QList<KnowledgeSource>>
    retrieveKnowledge(qint64 projectId, QString query,
                      qint64 tokenBudget = knowledgeLimits::defaultTokenBudget);

    // ---- Deleting chats, clearing all data, orphan files, cross-chat queries
    // (ChatStoreCleanup.cpp) ----
    // The chat with its messages, draft, agent tasks (rows, note links, artifact folders), its
    // watch and memory settings, then the files of its draft and messages. A message that
    // cannot be read fails the call before anything is deleted.
    QCoro::Task<> deleteTopic(qint64 topicId);
    // Deletes the key-store entries that the database names (its services and every entry ever
    // written), then empties the six data tables in one transaction with their deleted content
    // overwritten, compacts the file and empties its write-ahead log, then deletes the
    // attachment folder. A key-store failure leaves the tables as they were, so a retry still
    // finds every entry.
    QCoro::Task<> clearAllData();
    // Deletes the unreferenced files of the attachment folder last changed before cutoffMs.
    QCoro::Task<> removeOrphanAttachments(qint64 cutoffMs);
    // Every attachment of every message, newest message first, each message's in stored order.
    QCoro::Task<QList<StoredChatFile>> libraryFiles();
    // Chats that used web search, in the app or on the watch.
    QCoro::Task<QSet<qint64>> searchedTopicIds();
    // Chats that came from the watch.
    QCoro::Task<QSet<qint64>> watchTopicIds();

    // ---- Watch turns (ChatStoreWatch.cpp) ----
    // Checks the turn (FormatException), then stores it once and in sequence order in one
    // transaction (StateError when an earlier turn is missing).
    QCoro::Task<> saveWatchTurn(Json turn);

    // The attachment folder's store; AttachmentStore::instance() unless another was set.
    AttachmentStore& attachmentStore();
    void setAttachmentStore(std::shared_ptr<AttachmentStore> store);

private:
    // Deletes the attachment files of a deleted chat or draft. A stored name that is not of the
    // form the attachment store gives out is skipped: it came from elsewhere and may name any
    // file (ChatStoreCleanup.cpp).
    QCoro::Task<> deleteStoredFiles(QList<ChatAttachment> files);

    // ---- Search and speech services (ChatStoreSearch.cpp) ----
    // A model service at DeepSeek's official API, which offers web search without setup.
    static bool supportsDeepSeekSearch(const ProviderConfig& provider);
    QCoro::Task<std::optional<ProviderConfig>> providerWithId(qint64 providerId);

    template <typename J>
    QCoro::Task<Database::JobResult<J>> runOnDatabase(J job, bool transactional) {
        Database* database = database_ != nullptr ? database_ : co_await db();
        try {
            if (transactional) {
                co_return co_await database->transaction(job);
            }
            co_return co_await database->run(job);
        } catch (const DatabaseDamagedException& damage) {
            noteDamage(damage);
            throw;
        }
    }
    template <typename J>
    QCoro::Task<Database::JobResult<J>> readOnDatabase(J job, DatabaseCancellation cancellation) {
        Database* database = database_ != nullptr ? database_ : co_await db();
        try {
            co_return co_await database->read(job, std::move(cancellation));
        } catch (const DatabaseDamagedException& damage) {
            noteDamage(damage);
            throw;
        }
    }
    // Enters the damaged state (once) and tells the application.
    void noteDamage(const DatabaseDamagedException& damage);

    // The topic in the first seven columns of a row: id, title, provider_id, model, updated_at,
    // project_id, pinned_at (ChatStoreChats.cpp).
    static ChatTopic readTopic(const SqliteStatement& row);

    // ---- Schema (ChatStoreSchema.cpp) ----
    static DatabaseOpenOptions openOptions();
    static void createSchema(SqliteConnection& connection);
    static void upgradeSchema(SqliteConnection& connection, int oldVersion);
    static void createPromptTables(SqliteConnection& connection);

    // Whether saving `key` fires the configuration-change broadcast.
    static bool firesConfigurationChange(const QString& key);
    // Queues one configuration-change event (delivered after the caller's write committed).
    void notifyConfigurationChanged();

    std::shared_ptr<DatabaseFactory> factory_;
    Database* database_ = nullptr; // owned by factory_; null until the first successful open
    std::unique_ptr<ConfigurationChanges> changes_;
    std::unique_ptr<StoreDamage> damage_;
    std::optional<QString> damageCopy_;        // set in the damaged state
    std::shared_ptr<SecretStore> secretStore_; // created on first use
    const Clock* clock_ = nullptr;
    std::shared_ptr<AttachmentStore> attachmentStore_; // null: the application's
};

// The paired watch's model choice: its own, else the chat's last, else the older pair of keys.
// Whether a speech service of that dialect at that base URL may use the model service's key
// (the speech service editor offers and checks a linked key with it).
bool canReuseVoiceKey(VoiceProtocol protocol, const QString& voiceBaseUrl,
                      const ProviderConfig& provider);

QCoro::Task<std::optional<ChatSelection>> loadWatchChatSelection(ChatStore& store);

// Initialises SQLite on the calling (UI) thread and installs the factory over the application
// support folder (appPaths::applicationSupportDir). Called once at start-up, before the store.
void configureDesktopSqlite();
// A factory whose databases folder is `<folder>/databases`.
std::shared_ptr<DatabaseFactory> createDesktopDatabaseFactory(const QString& folder);

// Schema pieces shared by creation and upgrade. Table and column names must be our own
// identifiers; anything else is refused.
using ColumnDefinitions = std::initializer_list<std::pair<std::string_view, std::string_view>>;
void addMissingColumns(SqliteConnection& connection, std::string_view table,
                       ColumnDefinitions columns);
void createProjectTables(SqliteConnection& connection);
void ensureProjectSchema(SqliteConnection& connection);
