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

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

using testsupport::u;

class StaleVoiceFilesTest : public ::testing::Test {
public:
    void SetUp() override { folder = tempFolder::ensure(base.path()); }
    // Makes a file whose modification time lies ageMs before nowMs; a negative age puts it in the
    // future.
    void write(const QString& path, qint64 ageMs) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        // The time is set in a second opening, after the written bytes are flushed, since a later
        // write would move it again. ReadWrite keeps the content, where WriteOnly would truncate
        // it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(nowMs - ageMs),
                                     QFileDevice::FileModificationTime));
    }
    QString in(const QString& name) const { return QDir(folder).filePath(name); }

    // A fixed present, handed to the sweep as its clock, makes ages exact: a file of age 60,000 ms
    // gets the time 1,799,999,940,000 whatever the machine's clock says.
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
    // The name matches, but the file is dated one second after nowMs, so only its age keeps it.
    write(in(u("reply_5.mp3")), -1000);
    ASSERT_TRUE(QDir(folder).mkpath(u("sub")));
    write(in(u("sub/reply_6.mp3")), old);
    // A folder with a speech file's name: the name alone must not get it deleted.
    ASSERT_TRUE(QDir(folder).mkpath(u("reply_8.wav")));
    const QString outside = base.filePath(u("reply_9.mp3"));
    write(outside, old);
    ASSERT_TRUE(QFile::link(outside, in(u("reply_7.mp3"))));

    staleVoiceFiles::remove(base.path(), nowMs);
    // QDir::System also lists dangling links, so the link would still show here if its target had
    // been deleted.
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
    // Here the parent exists but has no speech folder yet. The sweep must not create one just to
    // look inside it.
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
    // On Unix, deleting a file needs write permission on its folder, not on the file. Read and
    // execute stay, so the sweep can still list the names.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    staleVoiceFiles::remove(base.path(), nowMs);
    // Write permission must come back before the second sweep, and also for the temporary folder's
    // own removal.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QFile::exists(in(u("reply_1.mp3"))));
    EXPECT_TRUE(QFile::exists(in(u("reply_2.mp3"))));
    staleVoiceFiles::remove(base.path(), nowMs);
    EXPECT_FALSE(QFile::exists(in(u("reply_1.mp3"))));
    EXPECT_FALSE(QFile::exists(in(u("reply_2.mp3"))));
#endif
}

#ifdef Q_OS_LINUX
// Marks a file immutable, which stops even root from deleting it, and clears the mark again.
// Setting it needs the capability root usually holds and a file system that keeps the mark.
class StaleVoiceImmutableFile final {
public:
    // The descriptor stays open for the object's whole life, so the destructor can clear the mark
    // through it. Read-only access is enough for the flag calls.
    explicit StaleVoiceImmutableFile(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        set = fd_ >= 0 && flip(true);
    }
    ~StaleVoiceImmutableFile() {
        if (set) {
            flip(false);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    StaleVoiceImmutableFile(const StaleVoiceImmutableFile&) = delete;
    StaleVoiceImmutableFile& operator=(const StaleVoiceImmutableFile&) = delete;

    // True only once the mark is really on the file; a test must check it before relying on the
    // file being undeletable.
    bool set = false;

private:
    // Reads the present flags first and changes one bit, so the file's other attributes survive.
    // False means that one of the two calls failed.
    bool flip(bool on) const {
        int flags = 0;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int fd_;
};

TEST_F(StaleVoiceFilesTest, AnUndeletableFileDoesNotStopTheOthersForRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may mark a file immutable";
    }
    // Every other file is held, so whatever order the folder lists them in, a deletable one
    // comes after an undeletable one.
    const QStringList names{u("reply_1.mp3"), u("reply_2.mp3"), u("reply_3.wav"),
                            u("voice_4.wav"), u("reply_5.mp3"), u("voice_6.wav")};
    for (const QString& name : names) {
        write(in(name), old);
    }
    // The objects can be neither copied nor moved, hence the pointers. They are destroyed on a
    // skip too, which clears the marks before the fixture removes its folder.
    std::vector<std::unique_ptr<StaleVoiceImmutableFile>> held;
    for (qsizetype i = 0; i < names.size(); i += 2) {
        held.push_back(std::make_unique<StaleVoiceImmutableFile>(in(names[i])));
        if (!held.back()->set) {
            GTEST_SKIP() << "this file system or process cannot mark a file immutable";
        }
    }
    staleVoiceFiles::remove(base.path(), nowMs);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Even indexes were held: reply_1, reply_3 and reply_5 remain, while reply_2, voice_4 and
        // voice_6 are gone.
        EXPECT_EQ(QFile::exists(in(names[i])), i % 2 == 0) << names[i].toStdString();
    }
    // Destroying the holders clears the marks, so the next sweep can empty the folder.
    held.clear();
    staleVoiceFiles::remove(base.path(), nowMs);
    EXPECT_TRUE(QDir(folder).isEmpty());
}
#endif

TEST(StaleVoiceFileNames, MatchOnlyTheChatsSpeechFiles) {
    struct Case {
        const char* name;
        bool matches;
    };
    // The prefix must open the name, and it decides the endings: reply_ takes .mp3 and .wav,
    // voice_ only .wav. Nothing need stand between prefix and ending, as voice_.wav shows.
    for (const Case& c :
         {Case{"voice_1.wav", true}, Case{"voice_1.mp3", false}, Case{"reply_1.mp3", true},
          Case{"reply_1.wav", true}, Case{"reply_1.ogg", false}, Case{"xreply_1.mp3", false},
          Case{"voice_.wav", true}, Case{"other.wav", false}}) {
        EXPECT_EQ(staleVoiceFiles::isSpeechFileName(u(c.name)), c.matches) << c.name;
    }
}

} // namespace
