// The composer drafts in the settings table. Writes run strictly one after the other in call
// order and land only while their chat or project exists and the draft epoch the screen last
// saw is still current, so a late write never brings back a deleted chat's, project's or
// cleared draft.
#pragma once

#include "chat/ChatDraft.h"
#include "core/SerialQueue.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class ChatStore;
class UuidSource;

class ChatDraftStore {
public:
    // Both must outlive every write this store queues.
    explicit ChatDraftStore(ChatStore& store, UuidSource& uuids);
    // Over ChatStore::instance() and the system's UUIDs.
    ChatDraftStore();
    ~ChatDraftStore();
    ChatDraftStore(const ChatDraftStore&) = delete;
    ChatDraftStore& operator=(const ChatDraftStore&) = delete;

    // The key's draft once the writes queued before it have finished (their failures are not
    // this read's). A wrong key fails with "Draft key"; a stored value that does not decode
    // fails the read.
    QCoro::Task<ChatDraft> read(QString key);

    // Moves a stored value of key that does not decode under a backup key of its own, where it
    // stays as it is (never deleted; the orphan sweep still counts it as a draft it cannot read),
    // so that key takes drafts again. Queued as the writes are. The backup key, or none when key
    // holds nothing or a readable draft.
    QCoro::Task<std::optional<QString>> setAside(const QString& key);

    // Checks the keys ("Draft key"), the attachments (the attachment store's selection limits)
    // and encodes the draft at the call, throwing there and queueing nothing on failure. The
    // write is queued at once and runs even when the returned completion is never awaited;
    // the completion fails only when this write fails. An empty draft deletes the row;
    // `moveFrom`, when given and different, is deleted in the same transaction.
    QCoro::Task<> save(const QString& key, const ChatDraft& draft,
                       const std::optional<QString>& moveFrom = std::nullopt);

    // The write when the screen goes away: checked as save() checks, then handed to the
    // database thread at the call rather than after the queued writes, so it lands even when
    // nothing resumes them any more (the application quits). Queued writes of the key made
    // before it store nothing.
    QCoro::Task<> saveAtOnce(const QString& key, const ChatDraft& draft);

    // Reads the epoch once the queued writes have finished, creating it when there is none.
    // True when an epoch was known before and the stored one differs.
    QCoro::Task<bool> refreshEpoch();

    // Queued writes not finished yet; clearing all data waits for 0.
    int pending() const;
    // The epoch the last refreshEpoch read; none before the first.
    std::optional<QString> epoch() const;

private:
    struct State;

    static QCoro::Task<> write(std::shared_ptr<State> state, QString key, QString encoded,
                               bool empty, std::optional<QString> moveFrom,
                               std::optional<QString> expectedEpoch, quint64 number);

    std::shared_ptr<State> state_;
    SerialQueue writes_;
};
