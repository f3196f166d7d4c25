// Messages stay keys in the fuzz targets, so they need none of the localisation layer.
#include "i18n/I18n.h"

QString T(const QString& key) {
    return key;
}

QString F(const QString& key, const QStringList&) {
    return key;
}
