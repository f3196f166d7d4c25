// The languages the application speaks, and how the platform's locales choose one.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

class SystemAppearance;

enum class AppLanguage { system, zh, zhTW, en };

namespace appLanguage {

inline constexpr std::array<AppLanguage, 4> all = {AppLanguage::system, AppLanguage::zh,
                                                   AppLanguage::zhTW, AppLanguage::en};

// The stored code ("system", "zh", "zh-TW", "en"), also the name of the language's table.
QString code(AppLanguage language);
// The enumerator's own name ("system", "zh", "zhTW", "en").
QString name(AppLanguage language);
// The first language whose code or name equals value exactly; otherwise system.
AppLanguage fromCode(const QString& value);

// language itself unless it is system; system is resolved from the platform's locales.
AppLanguage resolve(AppLanguage language);
AppLanguage resolve(AppLanguage language, const SystemAppearance& platform);
// The resolution of system from a locale list and the primary locale's language code.
AppLanguage resolveLocales(const QStringList& preferredLocales, const QString& primaryLanguage);

} // namespace appLanguage
