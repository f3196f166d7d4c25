// The alert of both search settings pages: a title, the message and one "OK".
#pragma once

#include "core/PageHost.h"

#include <QCoroTask>

QCoro::Task<> showSearchError(PageHost& host, HostText message,
                              QString titleKey = QStringLiteral("i18n.hint"));
