/*
 * Turns a language choice into its stored code and back, and the system choice into a concrete
 * language. The one-argument resolve passes system on to the overload that takes the platform's
 * appearance, which hands its locale list and primary language to resolveLocales. That function
 * returns zh, zhTW or en, so a resolved language is never system.
 */
#include "i18n/AppLanguage.h"

#include "platform/SystemAppearance.h"

namespace appLanguage {

QString code(AppLanguage language) {
    switch (language) {
    case AppLanguage::system:
        return QStringLiteral("system");
    case AppLanguage::zh:
        return QStringLiteral("zh");
    case AppLanguage::zhTW:
        return QStringLiteral("zh-TW");
    case AppLanguage::en:
        return QStringLiteral("en");
    }
    return QStringLiteral("system");
}

QString name(AppLanguage language) {
    return language == AppLanguage::zhTW ? QStringLiteral("zhTW") : code(language);
}

AppLanguage fromCode(const QString& value) {
    for (const AppLanguage language : all) {
        if (code(language) == value || name(language) == value) {
            return language;
        }
    }
    return AppLanguage::system;
}

AppLanguage resolve(AppLanguage language) {
    if (language != AppLanguage::system) {
        return language;
    }
    return resolve(language, platform::systemAppearance());
}

AppLanguage resolve(AppLanguage language, const SystemAppearance& platform) {
    if (language != AppLanguage::system) {
        return language;
    }
    return resolveLocales(platform.preferredLocales(), platform.primaryLanguage());
}

AppLanguage resolveLocales(const QStringList& preferredLocales, const QString& primaryLanguage) {
    // The first Chinese or English locale wins and others are skipped: "fr-FR", "en-US" gives en.
    for (const QString& locale : preferredLocales) {
        // Platforms differ in the separator ("zh_TW" from POSIX names, "zh-TW" from BCP 47).
        QString tag = locale.toLower();
        tag.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (tag.startsWith(QLatin1String("zh"))) {
            // "zh_HK" has become "zh-hk" by now and gives zhTW; "zh-CN" has none of these marks
            // and gives zh.
            const bool traditional =
                tag.contains(QLatin1String("hant")) || tag.contains(QLatin1String("-tw")) ||
                tag.contains(QLatin1String("-hk")) || tag.contains(QLatin1String("-mo"));
            return traditional ? AppLanguage::zhTW : AppLanguage::zh;
        }
        if (tag.startsWith(QLatin1String("en"))) {
            return AppLanguage::en;
        }
    }
    // Without a match only the exact code "en", in any case, gives English; "fr" or an empty code
    // gives zh.
    return primaryLanguage.toLower() == QLatin1String("en") ? AppLanguage::en : AppLanguage::zh;
}

} // namespace appLanguage
