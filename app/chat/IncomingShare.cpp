/*
 * Takes a share over in three steps whose order is the caller's duty: peek() asks for it, import()
 * brings its files into the store, acknowledge() reports it taken. Both channel calls pass their
 * answer through checkedReply(), which turns an error or an absent handler into an exception.
 * import() returns the whole selection or throws, so acknowledging belongs after its return.
 */
#include "chat/IncomingShare.h"

#include "core/AttachmentStore.h"
#include "core/FailureLog.h"
#include "core/Json.h"
#include "core/Logging.h"
#include "core/MethodChannel.h"
#include "i18n/AppLanguage.h"
#include "i18n/I18n.h"

#include <exception>

namespace {

Json checkedReply(const MethodResponse& response) {
    switch (response.kind) {
    case MethodResponse::Kind::success:
        return response.result;
    case MethodResponse::Kind::error:
        // The error's code stands in when it has no message.
        throw ShareChannelError(response.message.value_or(response.code));
    case MethodResponse::Kind::notImplemented:
        break;
    }
    throw ShareChannelMissing(QStringLiteral("no share handler"));
}

SharedFile decodeFile(const Json& entry) {
    if (!entry.is_object()) {
        throw TypeError(QStringLiteral("a shared file is not a map"));
    }
    const QString path = json::requireString(entry, "path");
    const QString name = json::requireString(entry, "name");
    // Shared text is listed under a translated label instead of its name, though the reply must
    // still hold a name.
    if (json::optionalBool(entry, "sharedText").value_or(false)) {
        return SharedFile{T(QStringLiteral("i18n.shared_text_file")), path};
    }
    return SharedFile{name, path};
}

} // namespace

IncomingShare IncomingShare::decode(const Json& reply) {
    if (!reply.is_object()) {
        throw TypeError(QStringLiteral("a share is not a map"));
    }
    IncomingShare share;
    share.id = json::requireString(reply, "id");
    share.error = json::optionalString(reply, "error");
    for (const Json& entry : json::requireArray(reply, "files")) {
        share.files.append(decodeFile(entry));
    }
    return share;
}

QCoro::Task<std::optional<IncomingShare>> IncomingShare::peek(MethodChannel& channel) {
    Json arguments = Json::object();
    arguments["language"] = json::toStd(appLanguage::code(I18n::current()));
    auto asking = channel.invokeMethod(QStringLiteral("peek"), std::move(arguments));
    const MethodResponse response = co_await std::move(asking);
    const Json reply = checkedReply(response);
    if (reply.is_null()) {
        co_return std::nullopt;
    }
    // A TypeError from decode() means a reply of the wrong form; callers get the same exception
    // type for it as for an error answer.
    try {
        co_return decode(reply);
    } catch (const TypeError&) {
        throw ShareChannelError(MethodChannel::malformedReplyCode);
    }
}

QCoro::Task<> IncomingShare::acknowledge(MethodChannel& channel) const {
    Json arguments = Json::object();
    arguments["id"] = json::toStd(id);
    auto sending = channel.invokeMethod(QStringLiteral("ack"), std::move(arguments));
    // The result itself is unused, but an error or an absent handler still has to throw.
    const MethodResponse response = co_await std::move(sending);
    (void)checkedReply(response);
}

QCoro::Task<QList<ChatAttachment>> IncomingShare::import(AttachmentStore& store) const {
    // An error from the native side ends the import before a file is touched, even if files came
    // with it.
    if (error && !error->isEmpty()) {
        throw AttachmentException(*error);
    }
    if (files.isEmpty() || files.size() > AttachmentStore::selectionCountLimit) {
        throw AttachmentException(QStringLiteral("i18n.attachment_count_limit"));
    }
    QList<ChatAttachment> imported;
    // A coroutine cannot await inside a catch block, so the exception is kept here and the
    // deletion runs after the block.
    std::exception_ptr failure;
    try {
        for (const SharedFile& file : files) {
            // A file joins the list only once its import succeeded: if the third of four fails,
            // the list holds two, and those two are deleted below.
            auto importing = store.importFile(file.path, file.name);
            imported.append(co_await std::move(importing));
        }
        AttachmentStore::validateSelection(imported);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return imported;
    }
    try {
        auto deleting = store.deleteAttachments(imported);
        co_await std::move(deleting);
    } catch (...) {
        // A failed deletion is only logged, so that the caller gets the failure that ended the
        // import.
        logSwallowed(logChat(), "delete shared files after a failed import",
                     std::current_exception());
    }
    std::rethrow_exception(failure);
}
