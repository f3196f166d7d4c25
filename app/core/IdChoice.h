// An action list of named ids with "None" last, for picking a default service. It gives the
// chosen id, an empty one for None, or nothing when the list is cancelled.
#pragma once

#include "core/PageHost.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

struct NamedId {
    QString name;
    QString id;
};

QCoro::Task<std::optional<QString>> chooseIdOrNone(PageHost& host, QString titleKey,
                                                   QList<NamedId> choices);
