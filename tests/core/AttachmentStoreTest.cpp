/*
 * Exercises the attachment store against real files in a temporary folder, from content sniffing
 * and name checks to import, verified reading, deletion and the orphan sweep. The fixture writes a
 * source file, imports it and gets back a ChatAttachment record, which later calls use to find and
 * check the stored copy. Stored names come from a predictable UUID sequence, so tests can state
 * them exactly. Asynchronous calls are run to their end with await(), and failures are compared by
 * their message key, with "no failure" standing for success.
 */
#include "core/AttachmentStore.h"

#include "core/AppPaths.h"
#include "core/ImageCompression.h"
#include "support/Async.h"
#include "support/FailureKey.h"
#include "support/FakeFileManager.h"
#include "support/SequenceUuids.h"
#include "support/TestImages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture for each test, so each starts with no stored files and with the
// UUID sequence at its beginning.
class AttachmentStoreTest : public ::testing::Test {
protected:
    QString folder() const { return temp.filePath(QStringLiteral("chat_attachments")); }

    // A source file outside the attachment folder.
    QString source(const QString& name, const QByteArray& bytes) {
        // Sources go under src/, apart from the store's folder, so they never show up in
        // storedFiles().
        const QString path = temp.filePath(QStringLiteral("src/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and its buffer written out, when it leaves scope on return, so an
        // import sees the full content.
        file.write(bytes);
        return path;
    }

    ChatAttachment import(const QString& name, const QByteArray& bytes, bool imageOnly = false) {
        return await(store.importFile(source(name, bytes), name, {.imageOnly = imageOnly}));
    }

    // The key of the AttachmentException that the import throws.
    QString importFailure(const QString& name, const QByteArray& bytes, bool imageOnly = false) {
        // Only AttachmentException is turned into a key; another exception type leaves this helper
        // and fails the test.
        try {
            import(name, bytes, imageOnly);
        } catch (const AttachmentException& error) {
            return error.key();
        }
        return QStringLiteral("no failure");
    }

    // Hidden entries and folders count too, so a leftover dot file would be noticed. A folder that
    // does not exist yet gives an empty list, the same as an empty one.
    QStringList storedFiles() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The declaration order matters: members are built from top to bottom, and the store's
    // initialiser uses temp, through folder(), and uuids.
    QTemporaryDir temp;
    SequenceUuids uuids;
    AttachmentStore store{folder(), uuids};
};

using testsupport::failureKey;

// The first name the sequence hands out. It also serves as a well-formed task id in the agent
// folder tests.
const QString kFirst = QStringLiteral("00000000-0000-4000-8000-000000000001");

} // namespace

TEST(AttachmentSniffTest, SniffsTypesFromLeadingBytes) {
    struct Case {
        QByteArray bytes;
        const char* type;
    };
    // Lengths are given where the bytes contain a NUL, which would otherwise end the array early.
    // A RIFF file names its format in bytes 8 to 11, so WEBP and WAVE differ only there, and at
    // least 12 bytes are needed to tell.
    const Case cases[] = {
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
        {QByteArray("\x89PNG\r\n\x1A\n", 8), "image/png"},
        {"GIF87a...", "image/gif"},
        {"GIF89a...", "image/gif"},
        {QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16), nullptr},
        {"RIFF12WEBP", nullptr}, // ten bytes: too short for WEBP
        {"%PDF-1.7", "application/pdf"},
        {"%PDF", nullptr},
        {QByteArray("\xFF\xD8", 2), nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto type = AttachmentStore::sniffMimeType(c.bytes);
        // A null type in the table means that nothing is recognised, which the sniffer reports as
        // an empty optional and not as a generic type.
        if (c.type == nullptr) {
            EXPECT_EQ(type, std::nullopt) << c.bytes.toStdString();
        } else {
            EXPECT_EQ(type, QString::fromLatin1(c.type)) << c.bytes.toStdString();
        }
    }
}

TEST(AttachmentSniffTest, PlainTextIsStrictUtf8WithoutControlCharacters) {
    // Tab, line feed and carriage return are the control characters that text may contain.
    EXPECT_TRUE(AttachmentStore::plainText("line one\r\n\tline two"));
    EXPECT_TRUE(AttachmentStore::plainText("中文和 emoji 😀"));
    // The first four are control characters: NUL, vertical tab, form feed and 0x1F. The last three
    // are malformed UTF-8: a lead byte without its continuation, an encoded surrogate and an
    // overlong form, which a lenient decoder might let through.
    for (const QByteArray& bad :
         {QByteArray("a\0b", 3), QByteArray("\x0B"), QByteArray("\x0C"), QByteArray("\x1F"),
          QByteArray("\xC3\x28"), QByteArray("\xED\xA0\x80"), QByteArray("\xC0\xAF")}) {
        EXPECT_FALSE(AttachmentStore::plainText(bad)) << bad.toHex().toStdString();
    }
}

TEST(AttachmentSniffTest, DisplayNamesAndFileNames) {
    struct Case {
        const char* given;
        const char* cleaned;
    };
    // The name is what follows the last slash or backslash, with control characters removed:
    // "a/b\c.txt" gives "c.txt". Backslashes separate on every platform, since a name may come
    // from elsewhere. A name ending in a separator leaves nothing, and the caller has to cope with
    // the empty result.
    const Case cases[] = {{"report.pdf", "report.pdf"},
                          {"/home/me/report.pdf", "report.pdf"},
                          {"C:\\Users\\me\\report.pdf", "report.pdf"},
                          {"../../etc/passwd", "passwd"},
                          {"a/b\\c.txt", "c.txt"},
                          {"bad\x01na\nme\x1F.txt", "badname.txt"},
                          {"dir/", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(AttachmentStore::cleanDisplayName(QString::fromUtf8(c.given)),
                  QString::fromUtf8(c.cleaned))
            << c.given;
    }
    EXPECT_TRUE(AttachmentStore::isValidFileName(kFirst + QStringLiteral(".png")));
    // The whole name must be a lower-case UUID plus a known extension. The trailing newline
    // matters because a regular expression ending in $ would accept it, and the long case has 13
    // digits in its last group where 12 belong.
    for (const char* bad :
         {"../a.png", "00000000-0000-4000-8000-000000000001.exe",
          "00000000-0000-4000-8000-000000000001.png\n", "00000000-0000-4000-8000-00000000000A.png",
          "00000000-0000-4000-8000-0000000000001.png", "", ".png",
          "00000000-0000-4000-8000-000000000001/.png"}) {
        EXPECT_FALSE(AttachmentStore::isValidFileName(QString::fromLatin1(bad))) << bad;
    }
}

TEST(AttachmentSniffTest, ValidatesSelectionsInOrder) {
    // Builds a selection of equal attachments, so only the count and the size decide the outcome.
    const auto of = [](int count, qint64 size) {
        QList<ChatAttachment> list;
        for (int i = 0; i < count; ++i) {
            list.append(
                {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("text/plain"), size, 1});
        }
        return list;
    };
    const auto key = [](const QList<ChatAttachment>& list) {
        return failureKey([&] { AttachmentStore::validateSelection(list); });
    };
    EXPECT_EQ(key(of(9, 1024)), QStringLiteral("no failure"));
    EXPECT_EQ(key(of(10, 1024)), QStringLiteral("i18n.attachment_count_limit"));
    // Both the count and the size of each file (40 MiB) are over their limits here; the count must
    // be the one reported, which fixes the order of the checks.
    EXPECT_EQ(key(of(10, 40 << 20)), QStringLiteral("i18n.attachment_count_limit"));
    // The limit for one file is 30 MiB, or 31457280 bytes, and this is one byte more. Three files
    // of exactly that size, 94371840 bytes in all, still pass, while a fourth brings the sum to
    // 125829120 and breaks the total limit.
    EXPECT_EQ(key(of(1, 31457281)), QStringLiteral("i18n.attachment_too_large"));
    EXPECT_EQ(key(of(3, 31457280)), QStringLiteral("no failure"));
    EXPECT_EQ(key(of(4, 31457280)), QStringLiteral("i18n.attachment_total_limit"));
}

TEST_F(AttachmentStoreTest, ImportsDocumentsByTheirContent) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* type;
        const char* extension;
        qint64 tokens;
    };
    // The type follows the bytes and never the extension: "image.png" holding words is text, and a
    // ".txt" that is not valid UTF-8 becomes a generic file. The ASCII rows fit one token per
    // three characters, rounded up, plus 32, so 16 characters give 6 + 32. The two Chinese
    // characters count 4, and PDFs and generic files get a flat 4096.
    const Case cases[] = {
        {"notes.txt", "abcdef", "text/plain", "txt", 2 + 32},
        {"notes.md", "你好", "text/plain", "txt", 4 + 32},
        {"null.txt", QByteArray("a\0b", 3), "application/octet-stream", "bin", 4096},
        {"latin1.txt", "caf\xE9", "application/octet-stream", "bin", 4096},
        {"paper.pdf", "%PDF-1.4 body", "application/pdf", "pdf", 4096},
        {"riff.bin", "RIFF12WEBP", "text/plain", "txt", 4 + 32},
        {"image.png", "not really a png", "text/plain", "txt", 6 + 32},
    };
    for (const auto& c : cases) {
        const auto attachment = import(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(attachment.mimeType, QString::fromLatin1(c.type)) << c.name;
        EXPECT_TRUE(
            attachment.fileName.endsWith(QLatin1Char('.') + QString::fromLatin1(c.extension)))
            << c.name;
        EXPECT_EQ(attachment.estimatedTokens, c.tokens) << c.name;
        // Documents are stored byte for byte; only images may change size on import.
        EXPECT_EQ(attachment.size, c.bytes.size());
        EXPECT_EQ(attachment.name, QString::fromLatin1(c.name));
        EXPECT_EQ(await(store.read(attachment)), c.bytes) << c.name;
    }
    // The store is shared by all cases, so each import must have added one file of its own without
    // replacing an earlier one.
    EXPECT_EQ(storedFiles().size(), qsizetype(std::size(cases)));
}

TEST_F(AttachmentStoreTest, ImportNamesFilesByUuidAndCleansTheDisplayName) {
    const QString path = source(QStringLiteral("x.txt"), "hello");
    // Mixes both separators, parent steps and a control character. Only the part after the last
    // slash survives, and dropping the \x01 leaves "evil.txt".
    const auto attachment =
        await(store.importFile(path, QStringLiteral("..\\..\\sub/../evil\x01.txt")));
    EXPECT_EQ(attachment.fileName, kFirst + QStringLiteral(".txt"));
    EXPECT_EQ(attachment.name, QStringLiteral("evil.txt"));
    EXPECT_EQ(store.file(attachment), folder() + QStringLiteral("/") + attachment.fileName);
    EXPECT_TRUE(QFile::exists(store.file(attachment)));
    // A display name with nothing left falls back to the stored name.
    EXPECT_EQ(await(store.importFile(path, QStringLiteral("dir/"))).name,
              QStringLiteral("00000000-0000-4000-8000-000000000002.txt"));
}

TEST_F(AttachmentStoreTest, ImportImages) {
    // A photo-like PNG: re-encoded as JPEG, and its display name follows.
    const QByteArray png = testimages::encode(testimages::photo(400, 400, 12), "png", 100);
    // The upper-case extension checks that the old suffix is replaced, whatever its case, and not
    // merely added to.
    const auto converted = import(QStringLiteral("holiday.PNG"), png);
    EXPECT_EQ(converted.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(converted.name, QStringLiteral("holiday.jpg"));
    EXPECT_TRUE(converted.fileName.endsWith(QStringLiteral(".jpg")));
    // Images carry a flat estimate that does not depend on their byte size.
    EXPECT_EQ(converted.estimatedTokens, 2048);
    EXPECT_LT(converted.size, png.size());
    // The recorded size must be that of the re-encoded bytes, since reading compares it with the
    // file's length.
    EXPECT_EQ(await(store.read(converted)).size(), converted.size);

    // A small image is stored as it is, under its own name.
    const QByteArray small = testimages::encode(testimages::photo(40, 40, 0), "png");
    // This also shows that imageOnly lets a real image through.
    const auto kept = import(QStringLiteral("icon.png"), small, true);
    EXPECT_EQ(kept.mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(kept.name, QStringLiteral("icon.png"));
    EXPECT_EQ(await(store.read(kept)), small);
}

TEST_F(AttachmentStoreTest, LargePngIsAcceptedWhenCompressionBringsItUnderTheCap) {
    const QByteArray png = testimages::encode(testimages::photo(3300, 3200, 2), "png", 100);
    // These two asserts hold up the premise: the source must be too big for an ordinary file but
    // within the larger allowance for images. If the generated picture left that range, the test
    // would no longer show that compression rescues it.
    ASSERT_GT(png.size(), AttachmentStore::fileReadLimit);
    ASSERT_LE(png.size(), AttachmentStore::imageReadLimit);
    const auto attachment = import(QStringLiteral("scan.png"), png);
    EXPECT_LE(attachment.size, AttachmentStore::storedSizeLimit);
    // The final format is left open, because only the stored size and its being an image matter
    // here.
    EXPECT_TRUE(attachment.mimeType.startsWith(QStringLiteral("image/")));
}

TEST_F(AttachmentStoreTest, BadInputFailsWithItsKeyAndLeavesNothingBehind) {
    const QByteArray jpeg = testimages::encode(testimages::photo(600, 600, 40), "jpeg", 95);
    // The prefix makes this count as a PDF, and the padding brings it to 31457281 bytes, one over
    // the limit for a single file.
    QByteArray overPdf("%PDF-");
    overPdf.resize(31457281, ' ');
    QByteArray overText(31457281, 'a');
    struct Case {
        const char* name;
        QByteArray bytes;
        bool imageOnly;
        const char* key;
    };
    // The damaged images keep a valid signature, so they are sniffed as images and fail only when
    // decoded; they must not then be stored raw as a fallback. The 5000-byte cut shows that a
    // small file, which could be kept unchanged, is still decoded first. The imageOnly rows hold
    // content that would be accepted without the flag.
    const Case cases[] = {
        {"empty.txt", QByteArray(), false, "i18n.attachment_empty"},
        {"big.pdf", overPdf, false, "i18n.attachment_too_large"},
        {"big.txt", overText, false, "i18n.attachment_too_large"},
        {"notes.txt", "plain text", true, "i18n.attachment_unsupported_type"},
        {"null.txt", QByteArray("a\0b", 3), true, "i18n.attachment_unsupported_type"},
        {"paper.pdf", "%PDF-1.4", true, "i18n.attachment_unsupported_type"},
        {"cut.jpg", jpeg.left(jpeg.size() / 2), false, "i18n.attachment_image_failed"},
        {"cut-small.jpg", jpeg.left(5000), false, "i18n.attachment_image_failed"},
        {"fake.png", QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(200000, 'x'), false,
         "i18n.attachment_image_failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(importFailure(QString::fromLatin1(c.name), c.bytes, c.imageOnly),
                  QString::fromLatin1(c.key))
            << c.name;
        // Checked within the loop so that a leftover file is blamed on the case that made it.
        EXPECT_TRUE(storedFiles().isEmpty()) << c.name;
    }
    // A source that cannot be opened.
    EXPECT_EQ(failureKey([&] {
                  await(store.importFile(temp.filePath(QStringLiteral("missing")),
                                         QStringLiteral("missing")));
              }),
              QStringLiteral("i18n.attachment_unavailable"));
    EXPECT_TRUE(storedFiles().isEmpty());
}

// A readable file that our own folder cannot take is our fault, not the picked file's.
TEST_F(AttachmentStoreTest, AFolderThatCannotBeWrittenIsNamedNotThePickedFile) {
    const QString blocked = temp.filePath(QStringLiteral("blocked"));
    {
        QFile file(blocked); // a file where the folder should be: nothing can be made inside
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The parent of this folder is a regular file, so creating it fails for any user. Permission
    // bits would not do, because root ignores them.
    AttachmentStore unwritable(blocked + QStringLiteral("/chat_attachments"), uuids);
    const QString picked = source(QStringLiteral("notes.txt"), "plain text");
    EXPECT_EQ(
        failureKey([&] { await(unwritable.importFile(picked, QStringLiteral("notes.txt"))); }),
        QStringLiteral("i18n.attachment_folder_unwritable"));
}

TEST_F(AttachmentStoreTest, OnlyRegularFilesAreReadLinksFollowed) {
    // A named pipe with no writer would block the reading worker for ever.
    const QString pipe = temp.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folderSource = temp.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folderSource));
    // The link shows that the check looks at the target: a link to a pipe is refused, while the
    // link to a text file further down is accepted.
    const QString linkToPipe = temp.filePath(QStringLiteral("pipe-link"));
    ASSERT_TRUE(QFile::link(pipe, linkToPipe));
    // Each path must be refused before a blocking open, so a mistake here shows up as a hanging
    // test and not as a failed expectation.
    for (const QString& path : {pipe, folderSource, linkToPipe}) {
        EXPECT_EQ(failureKey([&] { await(store.importFile(path, QStringLiteral("x"))); }),
                  QStringLiteral("i18n.attachment_unavailable"))
            << path.toStdString();
    }
    EXPECT_TRUE(storedFiles().isEmpty());

    const QString linkToText = temp.filePath(QStringLiteral("text-link"));
    ASSERT_TRUE(QFile::link(source(QStringLiteral("a.txt"), "hello"), linkToText));
    const auto text = await(store.importFile(linkToText, QStringLiteral("a.txt")));
    EXPECT_EQ(await(store.read(text)), QByteArray("hello"));

    // A stored attachment replaced by a pipe is not read either.
    ASSERT_TRUE(QFile::remove(store.file(text)));
    // file() only builds the path from the record, so it still works after the stored file has
    // been removed.
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.file(text)).constData(), 0600), 0);
    EXPECT_EQ(failureKey([&] { await(store.read(text)); }),
              QStringLiteral("i18n.attachment_unavailable"));
}

TEST_F(AttachmentStoreTest, OversizedSourceIsRefusedWithoutReadingIt) {
    // A sparse 8 GiB file: reading it would take far longer than the test allows.
    const QString path = temp.filePath(QStringLiteral("huge.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content starts like a valid PDF, so size is the only ground for refusal.
    file.write("%PDF-");
    // Growing the file this way writes no data. The qint64 cast is needed because 8 << 30 does not
    // fit in an int.
    ASSERT_TRUE(file.resize(qint64(8) << 30));
    file.close();
    EXPECT_EQ(failureKey([&] { await(store.importFile(path, QStringLiteral("huge.pdf"))); }),
              QStringLiteral("i18n.attachment_too_large"));
}

TEST_F(AttachmentStoreTest, ReadsAreVerified) {
    const auto text = import(QStringLiteral("a.txt"), "hello");
    const auto pdf = import(QStringLiteral("a.pdf"), "%PDF-1.4 hello");
    // Replaces the stored bytes behind the store's back while the record keeps its old size and
    // type. The lambda returns nothing because ASSERT_TRUE may only be used in a void function.
    const auto write = [&](const ChatAttachment& attachment, const QByteArray& bytes) {
        QFile file(store.file(attachment));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const auto readKey = [&](const ChatAttachment& attachment) {
        return failureKey([&] { await(store.read(attachment)); });
    };

    write(text, "hello!");
    EXPECT_EQ(readKey(text), QStringLiteral("i18n.attachment_unavailable")); // other length
    // Still five bytes, so the length check passes and the UTF-8 check is the one that fails, with
    // its own key.
    write(text, "hell\xFF");
    EXPECT_EQ(readKey(text), QStringLiteral("i18n.attachment_text_encoding"));
    // Again the same length, 14 bytes, but the signature no longer matches the recorded type.
    write(pdf, "%PDX-1.4 hello");
    EXPECT_EQ(readKey(pdf), QStringLiteral("i18n.attachment_unavailable")); // other type
    QFile::remove(store.file(pdf));
    EXPECT_EQ(readKey(pdf), QStringLiteral("i18n.attachment_unavailable")); // missing

    // A record may carry a file name the store never made. Reading, locating and deleting each
    // have to validate it, or the path would lead out of the folder.
    auto escaping = text;
    escaping.fileName = QStringLiteral("../a.png");
    EXPECT_EQ(readKey(escaping), QStringLiteral("i18n.attachment_unavailable"));
    EXPECT_EQ(failureKey([&] { store.file(escaping); }),
              QStringLiteral("i18n.attachment_unavailable"));
    EXPECT_EQ(failureKey([&] { await(store.deleteAttachments({escaping})); }),
              QStringLiteral("i18n.attachment_unavailable"));

    // A generic file is only checked by its length.
    const auto generic = import(QStringLiteral("blob"), QByteArray("\x00\x01\x02", 3));
    // The bytes differ but there are still three of them, so the read succeeds and returns the new
    // content.
    write(generic, QByteArray("\x03\x04\x05", 3));
    EXPECT_EQ(await(store.read(generic)), QByteArray("\x03\x04\x05", 3));
}

TEST_F(AttachmentStoreTest, DeletesInOrderUntilAnInvalidName) {
    const auto a = import(QStringLiteral("a.txt"), "a");
    const auto b = import(QStringLiteral("b.txt"), "b");
    auto invalid = a;
    invalid.fileName = QStringLiteral("../../x.txt");
    EXPECT_EQ(failureKey([&] {
                  // Names are checked as the loop reaches them and not all beforehand, so a is
                  // already deleted when the bad name stops the work, and b is left alone.
                  await(store.deleteAttachments({a, invalid, b}));
              }),
              QStringLiteral("i18n.attachment_unavailable"));
    EXPECT_FALSE(QFile::exists(store.file(a)));
    EXPECT_TRUE(QFile::exists(store.file(b)));
    await(store.deleteAttachments({a, b})); // a missing file is no failure
    EXPECT_TRUE(storedFiles().isEmpty());
}

TEST_F(AttachmentStoreTest, OrphanSweepKeepsReferencedRecentAndFolders) {
    const auto referenced = import(QStringLiteral("kept.txt"), "kept");
    const auto orphan = import(QStringLiteral("orphan.txt"), "orphan");
    // This name is not one the store would give, yet the sweep must remove it too: old files are
    // judged by reference and age, not by the form of their name.
    const QString stray = folder() + QStringLiteral("/stray name.tmp");
    QFile(stray).open(QIODevice::WriteOnly);
    const QString task = store.agentDirectory() + QStringLiteral("/") + kFirst;
    QDir().mkpath(task);
    QFile(task + QStringLiteral("/report.md")).open(QIODevice::WriteOnly);

    // The cutoff lies one day back. Files dated two days ago are old enough to go, while the one
    // imported afterwards is kept for its age alone, since it is not referenced either.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
    for (const QString& path :
         {store.file(referenced), store.file(orphan), stray, task + QStringLiteral("/report.md")}) {
        // Qt can change a file's time only while the file is open, and ReadWrite opens it without
        // emptying it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const qint64 cutoff = QDateTime::currentDateTimeUtc().addDays(-1).toMSecsSinceEpoch();
    const auto recent = import(QStringLiteral("recent.txt"), "recent");

    // References are given as stored file names, not display names. The agent report is old and
    // unreferenced but survives because it lies in a subfolder, which the sweep does not enter.
    await(store.removeOrphans({referenced.fileName}, cutoff));
    EXPECT_TRUE(QFile::exists(store.file(referenced)));
    EXPECT_TRUE(QFile::exists(store.file(recent)));
    EXPECT_FALSE(QFile::exists(store.file(orphan)));
    EXPECT_FALSE(QFile::exists(stray));
    EXPECT_TRUE(QFile::exists(task + QStringLiteral("/report.md")));

    // No folder: nothing to do.
    AttachmentStore empty(temp.filePath(QStringLiteral("none")), uuids);
    // The await would throw if a missing folder were treated as an error.
    await(empty.removeOrphans({}, cutoff));
}

TEST_F(AttachmentStoreTest, DeletesAgentTasksOnlyByUuid) {
    const QString agent = store.agentDirectory();
    EXPECT_EQ(agent, folder() + QStringLiteral("/agent_artifacts"));
    const QString task = agent + QStringLiteral("/") + kFirst;
    // The nested folder makes sure that deletion is recursive.
    QDir().mkpath(task + QStringLiteral("/nested"));
    QFile(task + QStringLiteral("/nested/a.md")).open(QIODevice::WriteOnly);
    const QString outside = temp.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);

    // Joined to the agent folder, "../../outside" would reach the folder made above, ".." the
    // whole attachment folder, and the empty id or the one ending in "/.." the agent folder
    // itself. The slash and dash cases imitate the shape of a UUID without being one. Such ids are
    // ignored without a failure, so the checks that follow look at what still exists.
    for (const char* bad :
         {"..", "../../outside", "00000000-0000-4000-8000-00000000000/",
          "------------------------------------", "", "00000000-0000-4000-8000-000000000001/.."}) {
        await(store.deleteAgentTask(QString::fromLatin1(bad)));
    }
    EXPECT_TRUE(QDir(task).exists());
    EXPECT_TRUE(QDir(outside).exists());
    await(store.deleteAgentTask(kFirst));
    EXPECT_FALSE(QDir(task).exists());
    EXPECT_TRUE(QDir(agent).exists());
    await(store.deleteAgentTask(kFirst)); // already gone
}

TEST_F(AttachmentStoreTest, ClearDeletesTheWholeFolder) {
    import(QStringLiteral("a.txt"), "a");
    // Adds a subfolder, so clearing has to remove more than plain files.
    QDir().mkpath(store.agentDirectory() + QStringLiteral("/") + kFirst);
    await(store.clear());
    EXPECT_FALSE(QDir(folder()).exists());
    // Clearing again finds no folder and must still succeed, without touching the parent.
    await(store.clear());
    EXPECT_TRUE(QDir(temp.path()).exists());
}

TEST_F(AttachmentStoreTest, RevealsFilesThroughTheFileManager) {
    const auto attachment = import(QStringLiteral("a.txt"), "a");
    FakeFileManager manager;
    await(revealFileInManager(store.file(attachment), manager));
    EXPECT_EQ(manager.shown, QStringList{QFileInfo(store.file(attachment)).absoluteFilePath()});

    manager.starts = false;
    EXPECT_EQ(failureKey([&] { await(revealFileInManager(store.file(attachment), manager)); }),
              QStringLiteral("i18n.library_path_failed"));
    // The manager still refuses to start, so this key shows that the missing file is noticed
    // before the manager is asked. That is why shown holds two entries: the successful call and
    // the failed start, but not this one.
    EXPECT_EQ(failureKey([&] {
                  await(revealFileInManager(temp.filePath(QStringLiteral("gone.txt")), manager));
              }),
              QStringLiteral("i18n.attachment_unavailable"));
    EXPECT_EQ(manager.shown.size(), 2);
}

TEST(AttachmentStoreInstanceTest, LivesUnderTheApplicationSupportFolder) {
    AttachmentStore& store = AttachmentStore::instance();
    EXPECT_EQ(&store, &AttachmentStore::instance());
    // Only the end of the path is compared, since the support folder itself depends on the
    // environment.
    EXPECT_TRUE(store.directory().endsWith(QStringLiteral("/chat_attachments")));
}
