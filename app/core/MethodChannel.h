// Method calls over a named channel in the standard method-call encoding.
#pragma once

#include "core/BinaryMessenger.h"
#include "core/Json.h"

#include <QCoroTask>

#include <functional>
#include <optional>

struct MethodResponse {
    enum class Kind { success, error, notImplemented };

    Kind kind = Kind::notImplemented;
    Json result;
    QString code;
    std::optional<QString> message;
    Json details;

    static MethodResponse success(Json result = nullptr);
    static MethodResponse error(QString code, std::optional<QString> message = std::nullopt,
                                Json details = nullptr);
    static MethodResponse notImplemented();
};

class MethodChannel final {
public:
    // Code of the error a caller gets when the other side's answer cannot be decoded.
    static inline const QString malformedReplyCode = QStringLiteral("malformed_reply");

    using CallHandler =
        std::function<QCoro::Task<MethodResponse>(const QString& method, const Json& arguments)>;

    MethodChannel(BinaryMessenger& messenger, QString name);
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;
    ~MethodChannel();

    const QString& name() const { return name_; }

    // The bytes of a call as invokeMethod sends them.
    static QByteArray callMessage(const QString& method, Json arguments);

    QCoro::Task<MethodResponse> invokeMethod(const QString& method, Json arguments = nullptr);
    // Installs the handler of incoming calls; an empty one removes it.
    void setMethodCallHandler(CallHandler handler);

private:
    BinaryMessenger& messenger_;
    QString name_;
    bool hasHandler_ = false;
};
