/*
 * Sends method calls through a BinaryMessenger and answers incoming ones, with MethodResponse as
 * the common form of the outcomes. An outgoing call is encoded by callMessage, and its reply
 * returns through a promise to decodeResponse. An incoming call is decoded in the lambda that
 * setMethodCallHandler installs, runs in answerCall and goes back through encodeResponse. The
 * channel holds only a reference to the messenger, which must outlive it.
 */
#include "core/MethodChannel.h"

#include "core/Promise.h"

#include <method_codec.hpp>

namespace codec = embed::codec;

MethodResponse MethodResponse::success(Json result) {
    MethodResponse response;
    response.kind = Kind::success;
    response.result = std::move(result);
    return response;
}

MethodResponse MethodResponse::error(QString code, std::optional<QString> message, Json details) {
    MethodResponse response;
    response.kind = Kind::error;
    response.code = std::move(code);
    response.message = std::move(message);
    response.details = std::move(details);
    return response;
}

MethodResponse MethodResponse::notImplemented() {
    return MethodResponse();
}

namespace {

QByteArray toByteArray(const codec::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Points into the array's own bytes without copying, so the result is valid only while that array
// lives unchanged.
const std::uint8_t* bytesOf(const QByteArray& bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

QByteArray encodeResponse(const MethodResponse& response) {
    switch (response.kind) {
    case MethodResponse::Kind::success:
        return toByteArray(codec::encodeSuccess(response.result));
    case MethodResponse::Kind::error:
        return toByteArray(codec::encodeError(
            response.code.toStdString(),
            response.message ? std::optional<std::string>(response.message->toStdString())
                             : std::nullopt,
            response.details));
    case MethodResponse::Kind::notImplemented:
        break;
    }
    // notImplemented travels as an empty reply, with no code or message.
    return {};
}

MethodResponse decodeResponse(const QByteArray& bytes) {
    const auto reply = codec::decodeReply(bytesOf(bytes), static_cast<std::size_t>(bytes.size()));
    if (!reply) {
        // An undecodable reply becomes an error response, not an exception, so callers of
        // invokeMethod find this failure in the response's kind.
        return MethodResponse::error(MethodChannel::malformedReplyCode);
    }
    switch (reply->kind) {
    case codec::ReplyKind::success:
        return MethodResponse::success(reply->result);
    case codec::ReplyKind::error:
        return MethodResponse::error(
            QString::fromStdString(reply->code),
            reply->message ? std::optional<QString>(QString::fromStdString(*reply->message))
                           : std::nullopt,
            reply->details);
    case codec::ReplyKind::notImplemented:
        break;
    }
    return MethodResponse::notImplemented();
}

// Takes its parameters by value because the coroutine may still be waiting after the messenger's
// callback has returned. The frame then keeps the handler, with its captures, and the method and
// arguments that the handler receives by reference.
QCoro::Task<> answerCall(MethodChannel::CallHandler handler, QString method, Json arguments,
                         BinaryMessenger::Reply reply) {
    MethodResponse response;
    try {
        response = co_await handler(method, arguments);
    } catch (const std::exception& error) {
        // The exception becomes an ordinary error response, so the reply below is still sent and
        // the other side does not wait in vain.
        response = MethodResponse::error(QStringLiteral("error"), QString::fromUtf8(error.what()));
    }
    reply(encodeResponse(response));
}

} // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : messenger_(messenger)
    , name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
    // A channel used only for sending installed nothing, so it leaves the handler registered under
    // this name alone.
    if (hasHandler_) {
        messenger_.setHandler(name_, nullptr);
    }
}

// Written into a buffer of its size: a call that carries speech or a file is neither grown nor
// copied on the way.
QByteArray MethodChannel::callMessage(const QString& method, Json arguments) {
    const codec::MethodCall call{method.toStdString(), std::move(arguments)};
    QByteArray message;
    message.reserve(qsizetype(codec::encodedCallSize(call)));
    codec::encodeCall<char>(call, nlohmann::detail::output_adapter<char, QByteArray>(message));
    return message;
}

QCoro::Task<MethodResponse> MethodChannel::invokeMethod(const QString& method, Json arguments) {
    // Encoded before the first wait: method is a reference and may be gone once the coroutine is
    // suspended.
    const QByteArray message = callMessage(method, std::move(arguments));
    // The callback holds its own share of the promise, which therefore stays valid even if the
    // reply arrives after this frame has ended.
    auto promise = std::make_shared<Promise<QByteArray>>();
    messenger_.send(name_, message, [promise](const QByteArray& reply) { promise->set(reply); });
    const QByteArray reply = co_await promise->future();
    co_return decodeResponse(reply);
}

void MethodChannel::setMethodCallHandler(CallHandler handler) {
    // Noted before the handler is moved into the lambda below, since a moved-from std::function no
    // longer tells whether it was set.
    hasHandler_ = static_cast<bool>(handler);
    if (!handler) {
        messenger_.setHandler(name_, nullptr);
        return;
    }
    // The lambda captures the handler but not the channel, so a call in progress can finish after
    // the channel is destroyed.
    messenger_.setHandler(name_, [handler = std::move(handler)](const QByteArray& message,
                                                                BinaryMessenger::Reply reply) {
        auto call = codec::decodeCall(bytesOf(message), static_cast<std::size_t>(message.size()));
        if (!call) {
            reply(encodeResponse(MethodResponse::error(QStringLiteral("malformed_call"))));
            return;
        }
        // The task is not kept; the frame runs on by itself. The handler is copied into it, as the
        // lambda needs its own for later calls.
        answerCall(handler, QString::fromStdString(call->method), std::move(call->arguments),
                   std::move(reply));
    });
}
