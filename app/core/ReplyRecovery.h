// A streaming reply's recovery row: the message row it would be stored as, kept in the settings
// table under its chat's key while it streams, so that a crash loses at most what came since
// the last write. The row goes in the transaction that stores the reply, and with its chat; a
// row left by a process that ended first becomes the chat's stopped reply at the next start.
#pragma once

#include "core/ChatStore.h"

#include <QCoroTask>
#include <QLatin1String>
#include <QString>

namespace replyRecovery {

inline constexpr QLatin1String keyPrefix{"reply_recovery_"};

// The settings key of a chat's recovery row.
QString key(qint64 topicId);

// Keeps the reply as it stands in the chat's recovery row, replacing the one before.
QCoro::Task<> keep(ChatStore& store, qint64 topicId, QString content, QString modelId,
                   ProviderConfig provider, NewMessageDetails details);
// Stores the reply as ChatStore::addMessage does, its recovery row deleted in the same
// transaction; returns the new message's id.
QCoro::Task<qint64> storeReply(ChatStore& store, qint64 topicId, QString content, QString modelId,
                               ProviderConfig provider, NewMessageDetails details);
// Stores every recovery row left over as its chat's assistant message, as a stopped reply is
// stored, dated when it was last kept; each row goes in the same transaction. A row whose chat
// is gone is dropped, an unreadable one left as it is. Returns the replies stored.
QCoro::Task<int> recover(ChatStore& store);

} // namespace replyRecovery
