// The sweep of old speech files in a real temporary folder: what it deletes, what it keeps, and
// that it never leaves the folder or stops at a file it cannot delete.
#include "chat/StaleVoiceFiles.h"

#include "core/TempFolder.h"
#include "support/Utf8.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

using testsupport::u;

class StaleVoiceFilesTest : public ::testing::Test {
public:
    void SetUp() override { folder = tempFolder::ensure(base.path()); }
    void write(const QString& path, qint64 ageMs) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(nowMs - ageMs),
                                     QFileDevice::FileModificationTime));
    }
    QString in(const QString& name) const { return QDir(folder).filePath(name); }

    static constexpr qint64 nowMs = 1'800'000'000'000;
    static constexpr qint64 old = 60'000;
    QTemporaryDir base;
    QString folder;
};

TEST_F(StaleVoiceFilesTest, DeletesOnlyOldSpeechFilesOfTheFolderItself) {
    for (const char* name :
         {"reply_1.mp3", "reply_2.wav", "voice_3.wav", "voice_4.mp3", "other.wav"}) {
        write(in(u(name)), old);
    }
    write(in(u("reply_5.mp3")), -1000);
    ASSERT_TRUE(QDir(folder).mkpath(u("sub")));
    write(in(u("sub/reply_6.mp3")), old);
    ASSERT_TRUE(QDir(folder).mkpath(u("reply_8.wav")));
    const QString outside = base.filePath(u("reply_9.mp3"));
    write(outside, old);
    ASSERT_TRUE(QFile::link(outside, in(u("reply_7.mp3"))));

    staleVoiceFiles::remove(base.path(), nowMs);
    QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{u("other.wav"), u("reply_5.mp3"), u("reply_7.mp3"),
                                 u("reply_8.wav"), u("sub"), u("voice_4.mp3")}));
    EXPECT_TRUE(QFile::exists(in(u("sub/reply_6.mp3"))));
    EXPECT_TRUE(QFile::exists(outside)) << "the link's target stays";
}

TEST_F(StaleVoiceFilesTest, AMissingFolderIsNoErrorAndIsNotMade) {
    QTemporaryDir empty;
    staleVoiceFiles::remove(empty.filePath(u("missing")), nowMs);
    EXPECT_FALSE(QFile::exists(empty.filePath(u("missing"))));
    staleVoiceFiles::remove(empty.path(), nowMs);
    EXPECT_TRUE(QDir(empty.path()).isEmpty());
}

TEST_F(StaleVoiceFilesTest, FilesThatCannotBeDeletedAreSkipped) {
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root deletes from a read-only folder";
    }
    // A read-only folder makes each of its files undeletable: the sweep passes over every one
    // without failing, and a later sweep still removes them.
    write(in(u("reply_1.mp3")), old);
    write(in(u("reply_2.mp3")), old);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    staleVoiceFiles::remove(base.path(), nowMs);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QFile::exists(in(u("reply_1.mp3"))));
    EXPECT_TRUE(QFile::exists(in(u("reply_2.mp3"))));
    staleVoiceFiles::remove(base.path(), nowMs);
    EXPECT_FALSE(QFile::exists(in(u("reply_1.mp3"))));
    EXPECT_FALSE(QFile::exists(in(u("reply_2.mp3"))));
#endif
}

TEST(StaleVoiceFileNames, MatchOnlyTheChatsSpeechFiles) {
    struct Case {
        const char* name;
        bool matches;
    };
    for (const Case& c :
         {Case{"voice_1.wav", true}, Case{"voice_1.mp3", false}, Case{"reply_1.mp3", true},
          Case{"reply_1.wav", true}, Case{"reply_1.ogg", false}, Case{"xreply_1.mp3", false},
          Case{"voice_.wav", true}, Case{"other.wav", false}}) {
        EXPECT_EQ(staleVoiceFiles::isSpeechFileName(u(c.name)), c.matches) << c.name;
    }
}

} // namespace
