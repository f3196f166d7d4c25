// A caller passed a value outside the set an operation accepts; nothing was done.
#pragma once

#include "core/Errors.h"

class ArgumentError : public AppException {
public:
    ArgumentError(QString name, const QString& reason)
        : AppException(QStringLiteral("Invalid argument (%1): %2").arg(name, reason))
        , name_(std::move(name)) {}

    // The name of the argument at fault.
    const QString& name() const noexcept { return name_; }

private:
    QString name_;
};
