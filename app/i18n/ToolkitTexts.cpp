/*
 * Keeps Qt's default locale and its own translated texts in step with the language shown.
 * localeFor picks the locale; apply makes it the default and swaps the translator when another
 * file is needed; the destructor undoes both. The constructor saves the default locale, so the
 * object must exist before the first change it should put back.
 */
#include "i18n/ToolkitTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// The toolkit ships one Traditional Chinese translation, named after Taiwan.
QString translationFile(AppLanguage shown) {
    switch (shown) {
    case AppLanguage::zh:
        return QStringLiteral("qtbase_zh_CN");
    case AppLanguage::zhTW:
        return QStringLiteral("qtbase_zh_TW");
    case AppLanguage::en:
    case AppLanguage::system:
        break;
    }
    return QStringLiteral("qtbase_en");
}

} // namespace

ToolkitTexts::ToolkitTexts()
    : saved_(QLocale()) {}

ToolkitTexts::~ToolkitTexts() {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
    }
    QLocale::setDefault(saved_);
}

QLocale ToolkitTexts::localeFor(AppLanguage shown, bool followsPlatform, const QLocale& platform) {
    switch (shown) {
    case AppLanguage::zh:
        return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    case AppLanguage::zhTW: {
        const QLocale::Territory territory = platform.territory();
        // A Hong Kong platform keeps its territory only while the language follows it; with zhTW
        // chosen by hand the locale is Taiwan's.
        const bool ownTerritory = followsPlatform && platform.language() == QLocale::Chinese &&
                                  (territory == QLocale::HongKong || territory == QLocale::Macao);
        return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript,
                       ownTerritory ? territory : QLocale::Taiwan);
    }
    case AppLanguage::en:
    case AppLanguage::system:
        break;
    }
    return QLocale(QLocale::English);
}

void ToolkitTexts::apply(AppLanguage shown, const QLocale& locale) {
    // Set before the early return below: going from Taiwan to Hong Kong changes the formats though
    // both use qtbase_zh_TW.
    QLocale::setDefault(locale);
    const QString file = translationFile(shown);
    // Another territory of the same language keeps the translation already read.
    if (file == installedFile_) {
        return;
    }
    // Stays empty if the load below fails, so the next apply tries again instead of returning
    // early.
    installedFile_.clear();
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        // Qt does not take ownership of an installed translator, so it is kept here for as long as
        // it is in use.
        translator_ = std::move(translator);
        installedFile_ = file;
    }
}
