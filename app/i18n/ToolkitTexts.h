// The toolkit's own texts (standard buttons, text-field menus) and its number and date formats
// in the language the application shows.
#pragma once

#include "i18n/AppLanguage.h"

#include <QLocale>
#include <QString>

#include <memory>

class QTranslator;

class ToolkitTexts final {
public:
    ToolkitTexts();
    // Puts back the default locale found at construction and removes the translation.
    ~ToolkitTexts();
    ToolkitTexts(const ToolkitTexts&) = delete;
    ToolkitTexts& operator=(const ToolkitTexts&) = delete;

    // The locale for shown (a resolved language, never system): Traditional Chinese keeps a
    // Hong Kong or Macao platform's territory when the language follows the platform.
    static QLocale localeFor(AppLanguage shown, bool followsPlatform, const QLocale& platform);

    // Makes locale the default and installs the toolkit's translation for shown; without a
    // translation file the toolkit keeps its English texts.
    void apply(AppLanguage shown, const QLocale& locale);

private:
    QLocale saved_;
    std::unique_ptr<QTranslator> translator_;
    QString installedFile_;
};
