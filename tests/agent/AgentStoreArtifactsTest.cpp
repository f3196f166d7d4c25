/*
 * Tests how the agent store writes a task's files, names them and reads their text back. Writing
 * takes a stem, a shown name and a text. It produces a file named after the stem, a source file
 * named after the stem and a digest of the text, and an entry in the task that ties them together.
 * Reading goes from such an entry to the source text. The tests look at the folder directly as
 * well as through the store, so leftovers and refused names show up.
 */
#include "agent/AgentStore.h"

#include "agent/AgentArtifactFormat.h"
#include "agent/AgentEntries.h"
#include "support/AgentStoreFixture.h"
#include "support/ApiFixtures.h"
#include "support/Utf8.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using testsupport::dumped;

using testsupport::u;

// Gives the digest part of a source file's name: the first 32 of the 64 hex digits of the text's
// SHA-256. A text for stem 1 is thus kept as "1-", these 32 digits and ".md", and equal texts
// share one name.
QString artifactDigest(const QString& content) {
    return QString::fromLatin1(
        QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

class AgentStoreArtifactsTest : public ::testing::Test, public AgentStoreFixture {
protected:
    // The fixture base is constructed before this member, so newTask can already be called here.
    std::shared_ptr<AgentTask> task = newTask();

    QString folder() const { return files.path() + u("/agent_artifacts/") + task->id; }
    // Returns a marker for a file that can't be opened, so that a missing file isn't mistaken for
    // an empty one.
    QByteArray fileBytes(const QString& name) const {
        QFile file(folder() + u("/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Writes past the store, so a test can set up contents the store would not have produced. The
    // file is closed when the function returns, and the store then sees all the bytes.
    void putFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(folder());
        QFile file(folder() + u("/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// Installs a stand-in for the PDF writer for one test.
class AgentStoreFakePdfWriter {
public:
    AgentStoreFakePdfWriter() {
        setAgentArtifactWriter(AgentArtifactFormat::pdf,
                               [](const QString& content) { return "%PDF " + content.toUtf8(); });
    }
    // Sets an empty writer and doesn't put back an earlier one, so two of these objects must not
    // overlap.
    ~AgentStoreFakePdfWriter() { setAgentArtifactWriter(AgentArtifactFormat::pdf, {}); }
};

TEST_F(AgentStoreArtifactsTest, ArtifactFileAcceptsOnlyTheStoredNamesOfAValidTask) {
    EXPECT_EQ(agents.directory(), files.path() + u("/agent_artifacts"));
    for (const char* file : {"report.md", "1.md", "12.csv", "3.pdf", "4.docx", "5.xlsx"}) {
        EXPECT_EQ(agents.artifactFile(*task, Json{{"file", file}}), folder() + u("/") + u(file));
    }
    // The refused entries cover a path out of the folder, an unknown extension, text after the
    // extension, a wrong stem, a number in place of a string, and no file at all. The trailing
    // line break matters because a "$" in a regular expression can match just before it.
    for (const Json& entry : {Json{{"file", "../x.md"}}, Json{{"file", "1.exe"}},
                              Json{{"file", "report.md/"}}, Json{{"file", "report.md\n"}},
                              Json{{"file", "r1.md"}}, Json{{"file", 1}}, Json::object()}) {
        SCOPED_TRACE(dumped(entry));
        // Caught by hand, since the message is checked as well as the type.
        try {
            agents.artifactFile(*task, entry);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), u("Artifact path"));
        }
    }
    const auto foreign = newTask();
    // The file name in the next call is valid, so only the task's id can cause the refusal.
    foreign->id = u("../../../../etc/passwd-000000000000000");
    EXPECT_THROW(agents.artifactFile(*foreign, Json{{"file", "1.md"}}), FormatException);
}

TEST_F(AgentStoreArtifactsTest, SavingAStepTwiceKeepsOneEntryOneFileAndEachTextOnce) {
    const Json first = await(agents.writeArtifact(task, u("1"), u("Plan.md"), u("# One")));
    const QString firstSource = u("1-") + artifactDigest(u("# One")) + u(".md");
    EXPECT_EQ(dumped(first), dumped(agentEntries::artifact(u("Plan.md"), u("1.md"), firstSource)));
    const Json second = await(agents.writeArtifact(task, u("1"), u("Plan v2.md"), u("# Two")));
    const QString secondSource = u("1-") + artifactDigest(u("# Two")) + u(".md");

    // Both saves used stem 1, so the second entry replaces the first and 1.md holds the new text.
    // The two sources have different digests and both stay, which makes three files.
    ASSERT_EQ(task->artifacts.size(), 1u);
    EXPECT_EQ(dumped(task->artifacts[0]), dumped(second));
    EXPECT_EQ(fileBytes(u("1.md")), QByteArray("# Two"));
    EXPECT_EQ(fileBytes(firstSource), QByteArray("# One"));
    QStringList expected{u("1.md"), firstSource, secondSource};
    expected.sort();
    EXPECT_EQ(folderEntries(*task), expected); // no temporary file

    // The same text again: its source file is not written twice.
    await(agents.writeArtifact(task, u("1"), u("Plan v2.md"), u("# Two")));
    EXPECT_EQ(folderEntries(*task), expected);
    // A table keeps its text as CSV; other entries stay.
    await(agents.writeArtifact(task, u("2"), u("data.csv"), u("a,b\n1,2\n")));
    EXPECT_EQ(task->artifacts.size(), 2u);
    EXPECT_EQ(fileBytes(u("2-") + artifactDigest(u("a,b\n1,2\n")) + u(".csv")),
              QByteArray("a,b\n1,2\n"));
}

TEST_F(AgentStoreArtifactsTest, NamesAndStemsThatCouldEscapeOrMisleadAreRefused) {
    struct Case {
        const char* stem;
        QString name;
    };
    // Most rows pair a good stem with a bad name; the last six pair a good name with a bad stem.
    // The long name has 103 letters and ".md", 106 units in all, which is one too many. " .pdf"
    // has only a blank before its extension.
    const std::vector<Case> cases{
        {"1", u("a/b.md")},  {"1", u("a\\b.md")},    {"1", u("x.exe")},
        {"1", u(".md")},     {"1", u(" .pdf")},      {"1", QString(103, u'a') + u(".md")},
        {"1", u("a:b.md")},  {"1", u("a|b.md")},     {"1", u("a?.md")},
        {"1", u("a*.md")},   {"1", u("<a.md")},      {"1", u("a>.md")},
        {"1", u("a\"b.md")}, {"1", u("a\x01.md")},   {"1", u("a\nb.md")},
        {"r1", u("a.md")},   {"report2", u("a.md")}, {"-1", u("a.md")},
        {"../1", u("a.md")}, {"1\n", u("a.md")},     {"", u("a.md")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stem) + " " + c.name.toStdString());
        EXPECT_EQ(agentFailure<FormatException>(
                      agents.writeArtifact(task, u(c.stem), c.name, u("# text"))),
                  u("Artifact content"));
    }
    EXPECT_TRUE(task->artifacts.empty());
    // The names are refused before anything touches the disk, so not even the task's folder
    // exists.
    EXPECT_FALSE(QDir(folder()).exists());
    // 105 units is the longest name.
    await(agents.writeArtifact(task, u("1"), QString(102, u'a') + u(".md"), u("# text")));
    EXPECT_EQ(task->artifacts.size(), 1u);
}

TEST_F(AgentStoreArtifactsTest, ANameIsMatchedToItsFormatInAnyLetterCase) {
    // Must live until the PDF has been written. It makes the bytes predictable: "%PDF " followed
    // by the text.
    const AgentStoreFakePdfWriter writer;
    const Json entry = await(agents.writeArtifact(task, u("2"), u("Report.PDF"), u("# Report")));
    // The entry keeps the name as given, while the file on disk gets the stem and a lower-case
    // extension. The source of a PDF is kept as Markdown.
    EXPECT_EQ(dumped(entry),
              dumped(agentEntries::artifact(u("Report.PDF"), u("2.pdf"),
                                            u("2-") + artifactDigest(u("# Report")) + u(".md"))));
    EXPECT_EQ(fileBytes(u("2.pdf")), QByteArray("%PDF # Report"));
    const AgentArtifactSource source = await(agents.artifactSource(task, entry));
    EXPECT_EQ(source.content, u("# Report"));
    EXPECT_FALSE(source.table);
    // Without "source" a PDF has no text to show.
    EXPECT_EQ(agentFailure<FormatException>(
                  agents.artifactSource(task, Json{{"name", "Report.PDF"}, {"file", "2.pdf"}})),
              u("Artifact source unavailable"));
}

TEST_F(AgentStoreArtifactsTest, TheRunsReportSkipsTheContentChecksAStepFileMustPass) {
    // 200001 units with a control character at the end. The same text and name pass with the stem
    // "report" and fail with stem 3, so the exemption depends on the stem and not on the name.
    const QString content = QString(200000, u'r') + QChar(0x0B);
    await(agents.writeArtifact(task, u("report"), u("report.md"), content));
    EXPECT_EQ(fileBytes(u("report.md")), content.toUtf8());
    EXPECT_EQ(
        agentFailure<FormatException>(agents.writeArtifact(task, u("3"), u("report.md"), content)),
        u("Artifact content"));
    EXPECT_EQ(task->artifacts.size(), 1u);
}

TEST_F(AgentStoreArtifactsTest, AFailedWriteLeavesNoTemporaryFileAndNoEntry) {
    // The folder has the name of the final file but not of the source file, so only the final
    // write fails.
    QDir().mkpath(folder() + u("/1.md")); // a folder where the file must go
    EXPECT_THROW(await(agents.writeArtifact(task, u("1"), u("a.md"), u("# text"))), AppException);
    EXPECT_TRUE(task->artifacts.empty());
    // Only the complete source text stays.
    EXPECT_EQ(folderEntries(*task), QStringList{u("1-") + artifactDigest(u("# text")) + u(".md")});
}

TEST_F(AgentStoreArtifactsTest, TwoWritesOfOneFileAtOnceLeaveOneWholeContent) {
    const QString one = u("# one\n") + QString(60000, u'1');
    const QString two = u("# two\n") + QString(60000, u'2');
    // Both writes are started before either is awaited, so they can overlap. Either may finish
    // last, but the file must hold one text in full and the task must end with a single entry for
    // the stem.
    auto first = agents.writeArtifact(task, u("1"), u("a.md"), one);
    auto second = agents.writeArtifact(task, u("1"), u("a.md"), two);
    await(std::move(first));
    await(std::move(second));
    const QByteArray stored = fileBytes(u("1.md"));
    EXPECT_TRUE(stored == one.toUtf8() || stored == two.toUtf8());
    EXPECT_EQ(folderEntries(*task).size(), 3); // the file and two sources
    EXPECT_EQ(task->artifacts.size(), 1u);
}

TEST_F(AgentStoreArtifactsTest, ASourceIsReadOnlyFromItsOwnKindOfName) {
    // A CSV file without a "source" is its own source, and it is reported as a table.
    putFile(u("1.csv"), "a,b\n");
    const AgentArtifactSource own =
        await(agents.artifactSource(task, Json{{"name", "t.csv"}, {"file", "1.csv"}}));
    EXPECT_EQ(own.content, u("a,b\n"));
    EXPECT_TRUE(own.table);
    const QString hex(32, u'a');
    struct Case {
        Json entry;
        const char* failure;
    };
    // In the first row both names are bad and the path is reported, so the file is checked before
    // the source. A null source counts as a bad source, not as an absent one. Without a source, a
    // file that isn't plain text is unavailable, and so is an entry that has no name.
    const std::vector<Case> cases{
        {Json{{"name", "a.md"}, {"file", "../x.md"}, {"source", "1-x.md"}}, "Artifact path"},
        {Json{{"name", "a.md"}, {"file", "1.md"}, {"source", "1-abc.md"}}, "Artifact source"},
        {Json{{"name", "a.md"}, {"file", "1.md"}, {"source", ("1-" + hex + ".txt").toStdString()}},
         "Artifact source"},
        {Json{{"name", "a.md"}, {"file", "1.md"}, {"source", ("../" + hex + ".md").toStdString()}},
         "Artifact source"},
        {Json{{"name", "a.md"}, {"file", "1.md"}, {"source", nullptr}}, "Artifact source"},
        {Json{{"name", "a.docx"}, {"file", "1.docx"}}, "Artifact source unavailable"},
        {Json{{"file", "1.md"}}, "Artifact source unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dumped(c.entry));
        EXPECT_EQ(agentFailure<FormatException>(agents.artifactSource(task, c.entry)),
                  u(c.failure));
    }
}

TEST_F(AgentStoreArtifactsTest, ASourceTooLargeOrNotUtf8IsRefused) {
    const QString hex(32, u'b');
    // The limit is 120000 bytes: this file just fits and the next has one byte more. The third is
    // small but holds bytes that can't occur in UTF-8.
    putFile(u("1-") + hex + u(".md"), QByteArray(120000, 'x'));
    putFile(u("2-") + hex + u(".md"), QByteArray(120001, 'x'));
    putFile(u("3-") + hex + u(".csv"), QByteArray("a,\xff\xfe"));
    // Varies only the stem and the source's extension. The 32 equal letters stand in the digest's
    // place and satisfy the form of the name.
    const auto entry = [&](const char* stem, const char* extension) {
        return Json{{"name", "a.md"},
                    {"file", std::string(stem) + ".md"},
                    {"source", (u(stem) + u("-") + hex + u(extension)).toStdString()}};
    };
    EXPECT_EQ(await(agents.artifactSource(task, entry("1", ".md"))).content.size(), 120000);
    EXPECT_EQ(agentFailure<FormatException>(agents.artifactSource(task, entry("2", ".md"))),
              u("Artifact source size"));
    EXPECT_EQ(agentFailure<FormatException>(agents.artifactSource(task, entry("3", ".csv"))),
              u("Artifact source"));
    // A missing file is a file error, not an empty text.
    EXPECT_THROW(await(agents.artifactSource(task, entry("4", ".md"))), AppException);
}

} // namespace
