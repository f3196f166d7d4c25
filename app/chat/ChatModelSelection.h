// What the model switch page closes with: a service and a model id for it.
#pragma once

#include <QString>
#include <QtGlobal>

struct ChatModelSelection {
    qint64 providerId = 0;
    QString model;

    friend bool operator==(const ChatModelSelection&, const ChatModelSelection&) = default;
};
