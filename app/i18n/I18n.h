// Text lookup: visible texts are keys ("i18n.<snake_words>") into the current language's table.
// The three tables are read once per process; a lookup never fails. Lookups (T, F, lookup,
// tableText, current, mode, loaded) are safe on any thread; changing the language (load,
// setMode, followPlatform) is done on the UI thread.
#pragma once

#include "i18n/AppLanguage.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

#include <QCoroTask>

class I18n final {
public:
    I18n() = delete;

    // Reads the tables of zh, zh-TW and en from the assets folder ("i18n/<code>.json") in that
    // order when none is loaded yet, then sets mode to language (also when already loaded).
    // A table that is missing or not a JSON object fails with an AppException naming the file;
    // the tables read before it stay.
    static QCoro::Task<> load(AppLanguage language);
    static bool loaded();

    // The chosen language; system until load or the preferences set it.
    static AppLanguage mode();
    // Sets mode and resolves it against the platform's locales for the lookups that follow.
    static void setMode(AppLanguage language);
    // Resolves mode again; called when the platform's locales change.
    static void followPlatform();
    // mode as last resolved: the language every lookup uses; never system.
    static AppLanguage current();

    // The current language's non-empty text, else the Simplified Chinese one, else the key.
    static QString lookup(const QString& key);
    // The non-empty text of key in one language's own table (no fallback), or nullopt when that
    // table is not loaded or has none: names typed in any language can then be recognised.
    static std::optional<QString> tableText(AppLanguage language, const QString& key);

    // The text form of one table value: strings as they are, anything else as JSON prints it.
    static QHash<QString, QString> parseTable(const QByteArray& bytes, const QString& fileName);

    // For tests: forgets the tables and sets mode back to system.
    static void resetForTesting();
};

// The text of key in the current language (falling back as the lookup rules say); a text
// that is no key comes back unchanged.
QString T(const QString& key);
// T(key) with the placeholders {0}, {1}, ... replaced by args in order; each replacement works
// on the result of the previous one. Numbers go in as QString::number(...).
QString F(const QString& key, const QStringList& args);
