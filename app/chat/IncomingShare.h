// A share that another application handed to this one on a phone, taken over from the native
// side on the "orvalis/incoming_share" channel: looked up, imported into the attachment store
// and acknowledged once the caller has it safely.
#pragma once

#include "core/ChatAttachment.h"
#include "core/Errors.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class AttachmentStore;
class MethodChannel;

// The native side answered with an error or with a reply that does not have the agreed form.
class ShareChannelError final : public AppException {
public:
    using AppException::AppException;
};

// No handler answers on the channel: the platform offers no share intake.
class ShareChannelMissing final : public AppException {
public:
    using AppException::AppException;
};

struct SharedFile {
    QString name; // display name
    QString path;
    friend bool operator==(const SharedFile&, const SharedFile&) = default;
};

class IncomingShare final {
public:
    static inline const QString channelName = QStringLiteral("orvalis/incoming_share");

    std::optional<QString> error; // what the native side met while receiving it
    QString id;
    QList<SharedFile> files;

    // The pending share, or none; the reply is decoded strictly, and a reply of another form
    // fails with ShareChannelError before anything is read.
    static QCoro::Task<std::optional<IncomingShare>> peek(MethodChannel& channel);

    // Tells the native side that the share is taken, so that it drops it.
    QCoro::Task<> acknowledge(MethodChannel& channel) const;

    // Imports every file in order and checks the selection; on a failure the files imported so
    // far are deleted before it passes on. Not acknowledged here.
    QCoro::Task<QList<ChatAttachment>> import(AttachmentStore& store) const;

    // The share in a reply's result (not none); throws TypeError for any other form.
    static IncomingShare decode(const Json& reply);
};
