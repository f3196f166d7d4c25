#include "chat/ChatDraftStore.h"

#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "core/Uuid.h"

#include <map>
#include <mutex>

namespace {

constexpr std::string_view topicExists = "SELECT 1 FROM topics WHERE id = ? LIMIT 1";
constexpr std::string_view projectExists = "SELECT 1 FROM projects WHERE id = ? LIMIT 1";

void requireKey(const QString& key) {
    if (!isValidChatDraftKey(key)) {
        throw FormatException(QStringLiteral("Draft key"));
    }
}

// Whether the chat or project the key belongs to exists; owner 0 (a new chat outside
// projects) always does.
bool ownerExists(SqliteConnection& connection, const QString& key) {
    bool parsed = false;
    const qint64 owner = key.mid(key.lastIndexOf(QLatin1Char(':')) + 1).toLongLong(&parsed, 10);
    if (!parsed) {
        return false; // beyond 64 bits: no row can have that id
    }
    if (owner == 0) {
        return true;
    }
    const bool topic = key.startsWith(settingsKeys::chatDraftTopicPrefix);
    return connection.queryInt64(topic ? topicExists : projectExists, owner).has_value();
}

} // namespace

// Shared with the queued writes, which may outlive the ChatDraftStore that queued them.
struct ChatDraftStore::State {
    ChatStore* store;
    UuidSource* uuids;
    std::optional<QString> epoch;
    // Every write's number, and per key the number of the last write made at once: a queued
    // write of that key numbered before it is older and stores nothing. The numbers are
    // given on the UI thread and read by the writes on the database thread.
    quint64 writes = 0;
    std::mutex mutex;
    std::map<QString, quint64> writtenAtOnce;

    bool superseded(const QString& key, quint64 number) {
        const std::lock_guard lock(mutex);
        const auto found = writtenAtOnce.find(key);
        return found != writtenAtOnce.end() && found->second > number;
    }
};

ChatDraftStore::ChatDraftStore(ChatStore& store, UuidSource& uuids)
    : state_(std::make_shared<State>()) {
    state_->store = &store;
    state_->uuids = &uuids;
}

ChatDraftStore::ChatDraftStore()
    : ChatDraftStore(ChatStore::instance(), systemUuids()) {}

ChatDraftStore::~ChatDraftStore() = default;

int ChatDraftStore::pending() const {
    return writes_.pending();
}

std::optional<QString> ChatDraftStore::epoch() const {
    return state_->epoch;
}

QCoro::Task<ChatDraft> ChatDraftStore::read(QString key) {
    const std::shared_ptr<State> state = state_;
    requireKey(key);
    co_await writes_.drained();
    const std::optional<QString> stored = co_await state->store->setting(key);
    co_return ChatDraft::decode(stored);
}

QCoro::Task<> ChatDraftStore::save(const QString& key, const ChatDraft& draft,
                                   const std::optional<QString>& moveFrom) {
    // Everything that can be refused is refused here, before the write is queued.
    requireKey(key);
    if (moveFrom) {
        requireKey(*moveFrom);
    }
    AttachmentStore::validateSelection(draft.attachments);
    QString encoded = draft.encode();

    auto job = [state = state_, key, encoded = std::move(encoded), empty = draft.isEmpty(),
                moveFrom, epoch = state_->epoch, number = ++state_->writes] {
        return write(state, key, encoded, empty, moveFrom, epoch, number);
    };
    return writes_.run(std::move(job));
}

QCoro::Task<std::optional<QString>> ChatDraftStore::setAside(const QString& key) {
    requireKey(key);
    // Under the drafts' own prefix, but never a valid draft key: no draft is read from it.
    QString backup = QStringLiteral("chat_draft:damaged:") +
                     key.mid(qsizetype(QLatin1String("chat_draft:").size())) + QLatin1Char(':') +
                     state_->uuids->next();
    auto move = [key, backup](SqliteConnection& connection) -> std::optional<QString> {
        const std::optional<QString> stored = ChatStore::settingValue(connection, key);
        try {
            (void)ChatDraft::decode(stored);
            return std::nullopt;
        } catch (const AppException&) {
        }
        ChatStore::putSetting(connection, backup, *stored);
        ChatStore::removeSetting(connection, key);
        return backup;
    };
    auto job = [store = state_->store, move = std::move(move)] { return store->transaction(move); };
    return writes_.run(std::move(job));
}

QCoro::Task<> ChatDraftStore::saveAtOnce(const QString& key, const ChatDraft& draft) {
    requireKey(key);
    AttachmentStore::validateSelection(draft.attachments);
    const quint64 number = ++state_->writes;
    {
        const std::lock_guard lock(state_->mutex);
        state_->writtenAtOnce[key] = number;
    }
    return write(state_, key, draft.encode(), draft.isEmpty(), std::nullopt, state_->epoch, number);
}

QCoro::Task<> ChatDraftStore::write(std::shared_ptr<State> state, QString key, QString encoded,
                                    bool empty, std::optional<QString> moveFrom,
                                    std::optional<QString> expectedEpoch, quint64 number) {
    if (expectedEpoch) {
        auto job = [state, key, encoded, empty, moveFrom, expectedEpoch,
                    number](SqliteConnection& connection) {
            if (state->superseded(key, number)) {
                return;
            }
            // Both checks inside the write's transaction: a deletion that committed before
            // this write began is always seen.
            if (ChatStore::settingValue(connection, QString(settingsKeys::chatDraftEpoch)) !=
                expectedEpoch) {
                return;
            }
            if (!ownerExists(connection, key)) {
                return;
            }
            if (empty) {
                ChatStore::removeSetting(connection, key);
            } else {
                ChatStore::putSetting(connection, key, encoded);
            }
            if (moveFrom && *moveFrom != key) {
                ChatStore::removeSetting(connection, *moveFrom);
            }
        };
        try {
            co_await state->store->transaction(job);
        } catch (...) {
            // A completion nobody awaits would lose it: the log keeps it either way.
            logSwallowed(logChat(), "draft save", std::current_exception());
            throw;
        }
    }
}

QCoro::Task<bool> ChatDraftStore::refreshEpoch() {
    const std::shared_ptr<State> state = state_;
    co_await writes_.drained();
    const QString fresh = state->uuids->next();
    auto job = [fresh](SqliteConnection& connection) {
        const QString key = settingsKeys::chatDraftEpoch;
        if (std::optional<QString> stored = ChatStore::settingValue(connection, key)) {
            return *stored;
        }
        ChatStore::putSetting(connection, key, fresh);
        return fresh;
    };
    const QString value = co_await state->store->transaction(job);
    const bool changed = state->epoch.has_value() && *state->epoch != value;
    state->epoch = value;
    co_return changed;
}
