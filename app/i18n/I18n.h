// Text lookup: visible texts are keys into the current language's table.
#pragma once

#include <QString>
#include <QStringList>

// The text of key in the current language (falling back as the lookup rules say); a text
// that is no key comes back unchanged.
QString T(const QString& key);
// T(key) with the placeholders {0}, {1}, ... replaced by args in order.
QString F(const QString& key, const QStringList& args);
