#include "i18n/I18n.h"

// Until the language tables are built every lookup returns its key.
QString T(const QString& key) {
    return key;
}

QString F(const QString& key, const QStringList& args) {
    QString text = T(key);
    for (qsizetype i = 0; i < args.size(); ++i) {
        text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), args.at(i));
    }
    return text;
}
