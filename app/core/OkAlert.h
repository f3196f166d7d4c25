// An alert that only tells: a title, the message and one "OK".
#pragma once

#include "core/PageHost.h"

#include <QCoroTask>

QCoro::Task<> showOkAlert(PageHost& host, HostText message,
                          QString titleKey = QStringLiteral("i18n.hint"));
