// Makes a temporary store refuse every write of one setting while the guard lives: a trigger on
// the settings table aborts the statement, as a full disk or a locked file would.
#pragma once

#include "support/TempChatStore.h"

#include <QString>

#include <string>

class RefusedSetting final {
public:
    RefusedSetting(TempChatStore& temp, QString key)
        : temp_(temp) {
        // A trigger takes no bound values: the key, a test's own text, is quoted into it.
        QString quoted = key;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        const std::string sql = QStringLiteral("CREATE TRIGGER refused_setting BEFORE INSERT ON "
                                               "settings WHEN NEW.key = '%1' BEGIN SELECT "
                                               "RAISE(ABORT, 'refused'); END")
                                    .arg(quoted)
                                    .toStdString();
        auto job = [sql](SqliteConnection& c) { c.execute(sql); };
        temp_.query(job);
    }
    ~RefusedSetting() {
        auto job = [](SqliteConnection& c) { c.execute("DROP TRIGGER refused_setting"); };
        temp_.query(job);
    }
    RefusedSetting(const RefusedSetting&) = delete;
    RefusedSetting& operator=(const RefusedSetting&) = delete;

private:
    TempChatStore& temp_;
};
