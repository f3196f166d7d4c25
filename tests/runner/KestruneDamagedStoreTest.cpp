// A real start of the program over a store damaged inside: the damaged-data screen comes up, a
// copy of the file is kept aside, and not a byte of the file changes.
#include "support/DamagedStore.h"
#include "support/KestruneProfile.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(KestruneDamagedStore, AStartShowsTheDamageKeepsACopyAndWritesNothing) {
    KestruneProfile profile;
    writeDamagedStoreIn(profile.dataFolder());
    const QByteArray damaged = contentOf(profile.databasePath());
    ASSERT_FALSE(damaged.isEmpty());

    QProcess program;
    profile.start(program);
    QByteArray errors;
    const bool shown = KestruneProfile::waitUntil([&] {
        program.waitForReadyRead(20);
        errors += program.readAllStandardError();
        return errors.contains("showing the damaged-data screen") ||
               program.state() == QProcess::NotRunning;
    });
    // The program's own end, as a logout would ask for it.
    program.terminate();
    if (!program.waitForFinished(KestruneProfile::deadlineMs)) {
        KestruneProfile::stop(program);
    }
    ASSERT_TRUE(shown && errors.contains("showing the damaged-data screen"))
        << errors.toStdString();

    EXPECT_EQ(contentOf(profile.databasePath()), damaged);
    const QDir folder = QFileInfo(profile.databasePath()).absoluteDir();
    const QStringList copies =
        folder.entryList({QStringLiteral("model_chat-damaged-*.db")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << folder.entryList().join(u' ').toStdString();
    EXPECT_EQ(contentOf(folder.filePath(copies.front())), damaged);
}
