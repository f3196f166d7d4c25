/*
 * Checks the archives that artifactText::zip builds by giving them to readers other than the
 * writer: Python's zipfile and the unzip tool as child programs, and testsupport::zipEntries in
 * the process. The first two tests share one list of parts and one pinned clock, so the expected
 * names, texts and times come from the same values that went in. A child program that cannot be
 * run fails the test instead of skipping it. The last test takes the error path, where zip throws
 * an AppException.
 */
#include "agent/ArtifactZip.h"

#include "core/Errors.h"
#include "support/ManualClock.h"
#include "support/ZipEntries.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace artifactziptest {
namespace {

using artifactText::ZipPart;

// An odd second, so that the even-second rounding of the format shows.
constexpr qint64 pinnedMs = 1'718'000'001'500;

// Each part brings its own edge case: brackets in a name, a long repetitive text ending in a
// character outside the 16-bit range, an empty text, and a name that is not ASCII.
QList<ZipPart> sampleParts() {
    return {
        {QStringLiteral("[Content_Types].xml"), QStringLiteral("<?xml version=\"1.0\"?><Types/>")},
        {QStringLiteral("word/document.xml"), QString(5000, u'x') + QStringLiteral("表格 😀")},
        {QStringLiteral("docProps/app.xml"), QString()},
        {QStringLiteral("文档/说明.txt"), QStringLiteral("中文")},
    };
}

struct ProcessResult {
    // Stays -1 when the program did not start or ran out of time, so neither can pass for success.
    int exitCode = -1;
    QByteArray output;
};

ProcessResult runChild(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Error output joins the normal output, so a failed check can print the reason. For the Python
    // reader this also means that stderr must stay quiet, or the JSON does not parse.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Returning here destroys the QProcess, which kills a child still running after the 60
    // seconds.
    if (!process.waitForStarted() || !process.waitForFinished(60'000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

// What Python's own reader finds in the archive, as JSON.
constexpr const char* pythonReader = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({
        "bad": z.testzip(),
        "comment": z.comment.hex(),
        "entries": [{"name": i.filename, "compress": i.compress_type,
                     "mode": i.external_attr >> 16, "system": i.create_system,
                     "time": list(i.date_time), "extra": i.extra.hex(),
                     "encrypted": bool(i.flag_bits & 1),
                     "text": z.read(i).decode("utf-8")} for i in z.infolist()]}))
)";

TEST(ArtifactZip, IndependentReadersAcceptThePackage) {
    ManualClock clock(pinnedMs);
    const QList<ZipPart> parts = sampleParts();
    const QByteArray archive = artifactText::zip(parts, clock);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("package.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(archive), archive.size());
    // Closing flushes the buffered bytes; the child programs open the file by its path.
    file.close();

    const ProcessResult python = runChild(
        QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(pythonReader), path});
    ASSERT_EQ(python.exitCode, 0) << python.output.toStdString();
    const QJsonObject found = QJsonDocument::fromJson(python.output).object();
    // testzip gives None when all checksums match. A key that is absent would be undefined, not
    // null, so output that is not JSON fails here too.
    EXPECT_TRUE(found.value(QStringLiteral("bad")).isNull());
    EXPECT_EQ(found.value(QStringLiteral("comment")).toString(), QString());

    // ZIP keeps local time in two-second steps.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(pinnedMs).toLocalTime();
    // Clearing the lowest bit rounds down to an even second: the pinned time falls on second 21,
    // which is stored as 20.
    const QJsonArray expectedTime{local.date().year(),   local.date().month(),
                                  local.date().day(),    local.time().hour(),
                                  local.time().minute(), local.time().second() & ~1};
    const QJsonArray entries = found.value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        SCOPED_TRACE(parts[i].path.toStdString());
        EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), parts[i].path);
        EXPECT_EQ(entry.value(QStringLiteral("text")).toString(), parts[i].text);
        EXPECT_EQ(entry.value(QStringLiteral("compress")).toInt(), 8);
        // A regular file with rw-r--r--, which readers honour because the system below is 3, Unix.
        EXPECT_EQ(entry.value(QStringLiteral("mode")).toInt(), 0100644);
        EXPECT_EQ(entry.value(QStringLiteral("system")).toInt(), 3);
        EXPECT_EQ(entry.value(QStringLiteral("time")).toArray(), expectedTime);
        // No ZIP64 or other extra fields, no encryption.
        EXPECT_EQ(entry.value(QStringLiteral("extra")).toString(), QString());
        EXPECT_FALSE(entry.value(QStringLiteral("encrypted")).toBool());
    }

    const ProcessResult unzip = runChild(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
}

TEST(ArtifactZip, ReadsBackWithLibzipAndIsStableForAPinnedClock) {
    ManualClock clock(pinnedMs);
    const QList<ZipPart> parts = sampleParts();
    const QByteArray first = artifactText::zip(parts, clock);
    EXPECT_EQ(artifactText::zip(parts, clock), first);

    const auto entries = testsupport::zipEntries(first);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        EXPECT_EQ((*entries)[i].first, parts[i].path);
        EXPECT_EQ((*entries)[i].second, parts[i].text.toUtf8());
    }

    // The time is the clock's: two seconds later the package differs.
    clock.advance(2000);
    // The stored second moves from 20 to 22.
    EXPECT_NE(artifactText::zip(parts, clock), first);

    const auto none = testsupport::zipEntries(artifactText::zip({}, clock));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST(ArtifactZip, ALibraryFailureCarriesItsMessage) {
    ManualClock clock(pinnedMs);
    // Two parts under one name are the input that makes the library refuse.
    const QList<ZipPart> twice{{QStringLiteral("a.xml"), QStringLiteral("1")},
                               {QStringLiteral("a.xml"), QStringLiteral("2")}};
    try {
        (void)artifactText::zip(twice, clock);
        FAIL() << "no error";
    } catch (const AppException& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

} // namespace
} // namespace artifactziptest
