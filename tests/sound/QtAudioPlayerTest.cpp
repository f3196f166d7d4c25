/*
 * Plays real files through QtAudioPlayer and checks how the outcome of play() relates to the
 * completed signal. For a playable file play() succeeds once playback has started and completed
 * follows at the end; for an unplayable one play() fails and completed stays silent. The tests
 * spin until an outcome arrives and are skipped where there is no sound server.
 */
#include "platform/audio/QtAudioPlayer.h"
#include "support/Async.h"
#include "support/Pending.h"
#include "support/SoundServer.h"
#include "support/SpinUntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::Pending;

class QtAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveSoundServer()) {
            GTEST_SKIP() << testsupport::noSoundServer;
        }
    }
};

TEST_F(QtAudioPlayerTest, PlaysAWavAndAnMp3ToTheirEndStartingFirst) {
    for (const char* name : {"half-second.wav", "half-second.mp3"}) {
        QtAudioPlayer player;
        QStringList events;
        // Connected before play(), so a completion that came too early would be listed first and
        // break the expected order.
        QObject::connect(&player, &AudioPlayer::completed,
                         [&events] { events << QStringLiteral("completed"); });
        Pending<bool> playing(
            testsupport::ended(player.play(QStringLiteral(TAVRINE_SPEECH_DIR "/") + name)));
        ASSERT_TRUE(spinUntil([&] { return playing.done(); })) << name;
        ASSERT_FALSE(playing.failed()) << name;
        events << QStringLiteral("started");
        ASSERT_TRUE(spinUntil([&] { return events.size() == 2; })) << name;
        EXPECT_EQ(events, QStringList({"started", "completed"})) << name;
        player.release();
    }
}

TEST_F(QtAudioPlayerTest, AFileThatCannotBePlayedFailsWithoutACompletion) {
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.mp3"));
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    // Opening for writing creates the file, and the temporary QFile closes it at once, leaving
    // zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    QFile textFile(text);
    ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
    textFile.write(QByteArray("This is a plain text file and no audio at all.\n").repeated(64));
    // Closed before playing so that the text is really on disk and not still in the buffer.
    textFile.close();
    // Three ways to fail: no file, a file without content, and content that isn't audio despite
    // its extension.
    for (const QString& path : {dir.filePath(QStringLiteral("missing.mp3")), empty, text}) {
        QtAudioPlayer player;
        int completions = 0;
        QObject::connect(&player, &AudioPlayer::completed, [&completions] { ++completions; });
        Pending<bool> playing(testsupport::ended(player.play(path)));
        ASSERT_TRUE(spinUntil([&] { return playing.done(); })) << path.toStdString();
        EXPECT_TRUE(playing.failed()) << path.toStdString();
        // Give a stray end of media the time to arrive.
        QElapsedTimer settle;
        settle.start();
        spinUntil([&] { return settle.elapsed() > 300; });
        EXPECT_EQ(completions, 0) << path.toStdString();
    }
}
