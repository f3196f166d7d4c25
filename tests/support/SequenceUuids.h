// Known UUIDs in creation order: 00000000-0000-4000-8000-000000000001, ...
#pragma once

#include "core/Uuid.h"

class SequenceUuids final : public UuidSource {
public:
    QString next() override {
        // The count goes up first, so the first UUID ends in 1, padded to twelve digits.
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(++count_, 12, 10, QLatin1Char('0'));
    }

private:
    qint64 count_ = 0;
};
