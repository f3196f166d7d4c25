/*
 * Checks how an agent's answer or artifact leaves the app: exported in a chosen format, passed on
 * as a named copy, or opened as a note. An export asks for a format in a menu, writes the encoded
 * bytes to the task's exports folder under a name made from their digest, then copies them to a
 * path from the save dialog or hands them to a share sheet on a phone. The tests use real files
 * and a fake host whose menu and dialog answers have to be queued before the flow starts. They
 * then compare the files, the alerts and the requests that the host recorded.
 */
#include "agent/AgentResultFlows.h"

#include "core/ChatAttachment.h"
#include "core/PageRequests.h"

#include "support/AgentStoreFixture.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ended;
using testsupport::Pending;
using testsupport::u;

// A file that can't be opened reads as empty, so comparing with expected bytes that aren't empty
// also catches a missing file.
QByteArray resultFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed assertion here returns from this helper only, and the calling test runs on. The file is
// closed when the helper returns, so the bytes are written out before the flow under test reads
// them.
void putResultFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The first 32 of the digest's 64 hex digits, a dot and the extension. The same bytes in the same
// format therefore give the same name, which the tests on repeated exports rely on.
QString exportDigestName(const QByteArray& bytes, const QString& extension) {
    return QString::fromLatin1(
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32)) +
           QLatin1Char('.') + extension;
}

// Checks each entry while collecting its label. The labels are plain texts and not translation
// keys, so they can be compared as they stand.
QStringList labelsOf(const std::vector<HostChoiceEntry>& entries) {
    QStringList labels;
    for (const HostChoiceEntry& entry : entries) {
        labels.append(entry.label.text);
        EXPECT_EQ(entry.glyph, HostGlyph::document);
        EXPECT_FALSE(entry.destructive);
        EXPECT_FALSE(entry.label.isKey);
    }
    return labels;
}

// The store fixture is a base class and so is ready before the members, which lets the task below
// be made by newTask() in its initializer. Each test gets its own task, host and folders.
class AgentResultFlowsTest : public testing::Test, public AgentStoreFixture {
protected:
    AgentResultFlowsTest() { task->answer = u("# Result\n\nThe answer, in full."); }

    // Made anew for each call. The guard watches the view, and a test plays a page that has closed
    // by resetting the view before or during a flow.
    AgentResultContext context() { return {host, Guard(view.get()), agents, fileManager}; }

    // Returns only when the whole flow has ended, so the files and alerts can be checked straight
    // after. Without an artifact the task's answer is exported.
    void exportResult(std::optional<Json> artifact = std::nullopt) {
        await(exportAgentResult(context(), anchor, task, std::move(artifact)));
    }

    Json artifact(const char* stem, const char* name, const char* content) {
        return await(agents.writeArtifact(task, u(stem), u(name), u(content)));
    }

    QString taskFolder() const {
        return files.path() + QStringLiteral("/agent_artifacts/") + task->id;
    }
    QString exportsFolder() const { return taskFolder() + QStringLiteral("/exports"); }
    // Hidden files are listed too, so a leftover with a leading dot would be counted. A folder
    // that doesn't exist gives an empty list, which is why tests that care about the folder itself
    // ask for it separately.
    QStringList exportFiles() const {
        return QDir(exportsFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // The texts of the alerts shown, in order.
    QStringList noticeTexts() const {
        QStringList texts;
        for (const HostAlert& alert : host.alerts) {
            texts.append(alert.text.text);
        }
        return texts;
    }

    // The platform for every test unless it sets a guard of its own. Such a guard is local to the
    // test body, so it ends before this one does.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    std::unique_ptr<QObject> view = std::make_unique<QObject>();
    FakePageHost host;
    FakeFileManager fileManager;
    // Stands for the place a user saves to, apart from the task's own folder, so the export file
    // and its copy can be checked one by one.
    QTemporaryDir destination;
    const QRect anchor{40, 300, 120, 36};
    std::shared_ptr<AgentTask> task = newTask();
};

// Only the last extension goes: "Summary.final.md" as a PDF becomes "Summary.final.pdf". In
// ".hidden" the only dot is the first character, so nothing is cut and ".md" is added to the whole
// name.
TEST_F(AgentResultFlowsTest, TheSuggestedNameDropsTheLastExtensionUnlessTheNameStartsWithIt) {
    const struct {
        const char* name;
        AgentArtifactFormat format;
        const char* suggested;
    } cases[] = {
        {"Tavrine", AgentArtifactFormat::word, "Tavrine.docx"},
        {"Summary.final.md", AgentArtifactFormat::pdf, "Summary.final.pdf"},
        {".hidden", AgentArtifactFormat::markdown, ".hidden.md"},
        {"noext", AgentArtifactFormat::csv, "noext.csv"},
        {"data.csv", AgentArtifactFormat::excel, "data.xlsx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agentExportName(u(c.name), c.format), u(c.suggested)) << c.name;
    }
    // The answer is proposed as "Tavrine".
    host.choiceAnswers = {2};
    exportResult();
    EXPECT_EQ(host.dialogs.suggestedNames, QStringList{u("Tavrine.docx")});
}

TEST_F(AgentResultFlowsTest, TablesAreOfferedAsCsvAndExcelAndEverythingElseAsDocuments) {
    // No menu answer is queued in this test, so each of the three menus closes without a choice.
    const Json table = artifact("1", "data.csv", "a,b\n1,2\n");
    const Json markdown = artifact("2", "Plan.md", "# Plan");
    exportResult(table);
    exportResult(markdown);
    exportResult();
    ASSERT_EQ(host.choices.size(), 3u);
    // The outer parentheses are needed: the preprocessor would split the macro's arguments at the
    // comma between the braces.
    EXPECT_EQ(labelsOf(host.choices[0].entries),
              (QStringList{u("CSV (.csv)"), u("Excel (.xlsx)")}));
    const QStringList documents{u("Markdown (.md)"), u("PDF (.pdf)"), u("Word (.docx)")};
    EXPECT_EQ(labelsOf(host.choices[1].entries), documents);
    EXPECT_EQ(labelsOf(host.choices[2].entries), documents);
    EXPECT_EQ(host.choices[0].anchor, anchor);
    // Nothing chosen: nothing written, no dialog, no notice.
    EXPECT_FALSE(QFileInfo::exists(exportsFolder()));
    EXPECT_TRUE(host.dialogs.suggestedNames.isEmpty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(AgentResultFlowsTest, OnTheDesktopTheExportFileIsNamedByItsBytesAndCopiedToTheChosenPath) {
    const QByteArray bytes = task->answer.toUtf8();
    const QString target = destination.filePath(u("mine.md"));
    // Markdown, which writes the answer's UTF-8 bytes unchanged. That is why the digest can be
    // worked out here from the answer itself.
    host.choiceAnswers = {0};
    host.dialogs.savePaths = {target};
    exportResult();
    EXPECT_EQ(exportFiles(), QStringList{exportDigestName(bytes, u("md"))});
    // value(0) gives an empty string when there is no file, so the comparison fails instead of
    // reading past the end of the list.
    EXPECT_EQ(resultFileBytes(exportsFolder() + QLatin1Char('/') + exportFiles().value(0)), bytes);
    EXPECT_EQ(resultFileBytes(target), bytes);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

TEST_F(AgentResultFlowsTest, ACancelKeepsTheExportFileAndAnExportTwiceWritesTheSameFileAgain) {
    // One answer for each export and no save path, so both dialogs end in a cancel.
    host.choiceAnswers = {0, 0};
    exportResult();
    const QStringList first = exportFiles();
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(QDir(destination.path()).isEmpty());
    exportResult();
    // The content hasn't changed, so the second export lands on the same digest name and there is
    // still one file, not two.
    EXPECT_EQ(exportFiles(), first);
    EXPECT_EQ(host.dialogs.suggestedNames, (QStringList{u("Tavrine.md"), u("Tavrine.md")}));
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(AgentResultFlowsTest, ChoosingTheExportFileItselfCopiesNothingOverIt) {
    host.choiceAnswers = {0};
    // The detour through ".." makes the path differ as text while it leads to the same file, so a
    // plain comparison of strings wouldn't notice that source and target are one.
    host.dialogs.savePaths = {exportsFolder() + QStringLiteral("/../exports/") +
                              exportDigestName(task->answer.toUtf8(), u("md"))};
    exportResult();
    EXPECT_EQ(exportFiles().size(), 1);
    EXPECT_TRUE(host.alerts.empty());
}

// The refusal comes before anything is written and before the save dialog. The user gets one alert
// without a title and with a single OK button.
TEST_F(AgentResultFlowsTest, ContentTheEncoderRefusesIsToldAndWritesNothing) {
    task->answer = QString(120'001, QLatin1Char('x'));
    host.choiceAnswers = {1}; // PDF
    exportResult();
    EXPECT_EQ(noticeTexts(), QStringList{u("i18n.agent_export_failed")});
    EXPECT_FALSE(host.alerts[0].title.has_value());
    ASSERT_EQ(host.alerts[0].actions.size(), 1u);
    EXPECT_EQ(host.alerts[0].actions[0].label.text, u("i18n.ok"));
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_TRUE(host.dialogs.suggestedNames.isEmpty());
}

// The source is read before the menu is shown, so a bad one means no menu at all. Export and note
// fail on the same file with different texts, in the order of the two calls.
TEST_F(AgentResultFlowsTest, AnUnreadableSourceFailsTheExportAndTheNoteEachWithItsNotice) {
    const struct {
        const char* name;
        QByteArray replacement; // empty: the source file is deleted
    } cases[] = {
        {"gone", {}},
        {"not UTF-8", QByteArray("# \xff\xfe broken")},
        {"too large", QByteArray(120'001, 'x')},
    };
    for (const auto& c : cases) {
        // The host serves all the cases, so its lists are emptied to let each case count from
        // zero. The menu list is left alone, as it has to stay empty throughout.
        host.alerts.clear();
        host.opened.clear();
        // Written again for each case under the same stem, since the case before deleted or
        // spoiled the source file.
        const Json entry = artifact("3", "Notes.md", "# Notes");
        // The entry's source is a path relative to the task's folder.
        const QString source =
            taskFolder() + QLatin1Char('/') + json::toQString(entry["source"].get<std::string>());
        if (c.replacement.isEmpty()) {
            ASSERT_TRUE(QFile::remove(source));
        } else {
            putResultFile(source, c.replacement);
        }
        exportResult(entry);
        await(saveAgentNote(context(), task, entry));
        EXPECT_EQ(noticeTexts(),
                  (QStringList{u("i18n.agent_export_failed"), u("i18n.attachment_unavailable")}))
            << c.name;
        EXPECT_TRUE(host.choices.empty()) << c.name;
        EXPECT_EQ(host.openedCount<AgentNoteEditorRequest>(), 0) << c.name;
    }
}

// Mode 0500 allows the folder to be read but no entry in it to be made, renamed or removed. The
// old file's own mode isn't touched, so the copy fails because it needs a new entry in the folder,
// and the old content is never half overwritten.
TEST_F(AgentResultFlowsTest, AFailedCopyToTheChosenPathKeepsTheOldFileThereWhole) {
    const QString folder = destination.filePath(u("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/old.md");
    putResultFile(target, "older content");
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    if (::geteuid() == 0) {
        // Root writes anywhere; a target whose folder has gone fails the same way.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        host.dialogs.savePaths = {destination.filePath(u("gone/old.md"))};
    } else {
        host.dialogs.savePaths = {target};
    }
    host.choiceAnswers = {0};
    exportResult();
    // Put back before the checks, so that the temporary folder can be cleared away whatever they
    // find.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_EQ(resultFileBytes(target), QByteArray("older content"));
    // Hidden files are listed as well, so a partial copy left beside the old file would show up.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u("old.md")});
    EXPECT_EQ(noticeTexts(), QStringList{u("i18n.agent_export_failed")});
    // The export file already written stays.
    EXPECT_EQ(exportFiles().size(), 1);
}

// The menu is held open, the view goes away, and only then is the menu answered. The flow must
// look at its guard again after the wait and end quietly: it finishes without an error, but writes
// no file and opens neither dialog nor alert.
TEST_F(AgentResultFlowsTest, AViewGoneWhileTheMenuIsOpenEndsTheExportUntouched) {
    host.holdAnswers = true;
    Pending<bool> exporting(ended(exportAgentResult(context(), anchor, task, std::nullopt)));
    ASSERT_EQ(host.heldCount(), 1);
    view.reset();
    // Turned off before the release, so that a later question would be answered at once and leave
    // its trace in the host instead of hanging.
    host.holdAnswers = false;
    ASSERT_TRUE(host.releaseHeld(0));
    ASSERT_TRUE(exporting.done());
    EXPECT_FALSE(exporting.failed());
    EXPECT_FALSE(QFileInfo::exists(exportsFolder()));
    EXPECT_TRUE(host.dialogs.suggestedNames.isEmpty());
    EXPECT_TRUE(host.alerts.empty());
}

// Both flows are started before either is waited for. Their content is the same, so they aim at
// the same digest name, and the one file left must hold all the bytes rather than a mix or a part.
TEST_F(AgentResultFlowsTest, TwoExportsOfTheSameContentAtOnceLeaveOneWholeFile) {
    task->answer = QString(100'000, QLatin1Char('y'));
    host.choiceAnswers = {0, 0};
    Pending<bool> first(ended(exportAgentResult(context(), anchor, task, std::nullopt)));
    Pending<bool> second(ended(exportAgentResult(context(), anchor, task, std::nullopt)));
    // The two flows need the event loop to move on, so the test spins it until both have ended.
    ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(exportFiles().size(), 1);
    EXPECT_EQ(resultFileBytes(exportsFolder() + QLatin1Char('/') + exportFiles().value(0)),
              task->answer.toUtf8());
    EXPECT_TRUE(host.alerts.empty());
}

// The sheet shows the file's own name to the user, so it gets a copy called "data.xlsx" and not
// the digest name. The bytes match the file in the exports folder, and neither the save dialog nor
// the file manager is used.
TEST_F(AgentResultFlowsTest, OnAPhoneTheSheetGetsACopyUnderTheSuggestedNameWithItsType) {
    PlatformGuard phone(PlatformKind::android);
    host.share.present = true;
    const Json table = artifact("1", "data.csv", "a,b\n1,2\n");
    host.choiceAnswers = {1}; // Excel
    exportResult(table);
    ASSERT_EQ(host.share.shared.size(), 1u);
    const FakeFileShare::Shared& shared = host.share.shared[0];
    EXPECT_EQ(QFileInfo(shared.path).fileName(), u("data.xlsx"));
    EXPECT_EQ(shared.mimeType, AgentArtifactFormat(AgentArtifactFormat::excel).mimeType());
    EXPECT_EQ(shared.anchor, std::optional<QRect>(anchor));
    ASSERT_EQ(exportFiles().size(), 1);
    EXPECT_EQ(shared.bytes, resultFileBytes(exportsFolder() + QLatin1Char('/') + exportFiles()[0]));
    EXPECT_TRUE(host.dialogs.suggestedNames.isEmpty());

    // A name of no format goes as plain text.
    await(openOrShareAgentFile(context(), exportsFolder() + QLatin1Char('/') + exportFiles()[0],
                               u("table.dat"), anchor));
    ASSERT_EQ(host.share.shared.size(), 2u);
    EXPECT_EQ(host.share.shared[1].mimeType, u("text/plain"));
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

// The failure stays inside the flow: the wait ends normally, and the user sees the same alert as
// for an export that couldn't be written.
TEST_F(AgentResultFlowsTest, AFailingShareSheetIsToldAsAFailedExport) {
    PlatformGuard phone(PlatformKind::iOS);
    host.share.present = true;
    host.share.fails = true;
    host.choiceAnswers = {0};
    exportResult();
    EXPECT_EQ(noticeTexts(), QStringList{u("i18n.agent_export_failed")});
}

// Slashes are dropped, trailing dots and spaces are cut, and Windows device names get an
// underscore in front, since they are reserved there even with an extension. A long name loses the
// end of its stem and keeps its extension: 300 letters become 252, which with ".md" makes 255. A
// lone surrogate can't be encoded, so U+FFFD takes its place.
TEST_F(AgentResultFlowsTest, TheNamedCopyGetsASafeNameInAFreshFolderBesideTheFile) {
    const QString file = taskFolder() + QStringLiteral("/report.md");
    ASSERT_TRUE(QDir().mkpath(taskFolder()));
    putResultFile(file, "report bytes");
    const QString longStem(300, QLatin1Char('n'));
    const struct {
        QString name;
        QString copy;
    } cases[] = {
        {u("a/b.md"), u("ab.md")},
        {u("NUL.md"), u("_NUL.md")},
        {u("com1.csv"), u("_com1.csv")},
        {u("report. "), u("report")},
        {longStem + u(".md"), QString(252, QLatin1Char('n')) + u(".md")},
        {u("a") + QChar(0xd800) + u("b.md"), u("a\uFFFDb.md")},
    };
    QStringList folders;
    for (const auto& c : cases) {
        const QString copy = namedAgentFile(file, c.name);
        EXPECT_EQ(QFileInfo(copy).fileName(), c.copy) << c.name.toStdString();
        EXPECT_EQ(resultFileBytes(copy), QByteArray("report bytes")) << c.name.toStdString();
        // Each copy has a folder of its own under "shared", so two copies with the same name can't
        // overwrite each other.
        const QDir folder = QFileInfo(copy).dir();
        EXPECT_TRUE(folder.dirName().startsWith(u("file-"))) << c.name.toStdString();
        EXPECT_EQ(QFileInfo(folder.absolutePath()).absolutePath(),
                  taskFolder() + QStringLiteral("/shared"));
        folders.append(folder.dirName());
    }
    // Dropping duplicates must leave as many folders as there are cases, which proves that no two
    // copies shared one.
    folders.removeDuplicates();
    EXPECT_EQ(folders.size(), int(std::size(cases)));

    // Nothing usable is left of these once the forbidden characters and the trailing dots and
    // spaces are gone, so they are refused and not replaced by a made-up name.
    for (const char* name : {"<>:", "  ", ".", "..", "..."}) {
        // Starts empty, so a call that doesn't throw fails the comparison below.
        QString refusal;
        try {
            namedAgentFile(file, u(name));
        } catch (const FormatException& error) {
            refusal = error.message();
        }
        EXPECT_EQ(refusal, u("Artifact name")) << name;
    }
    // A refused name makes no folder.
    EXPECT_EQ(QDir(taskFolder() + QStringLiteral("/shared"))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                  .size(),
              int(std::size(cases)));
}

TEST_F(AgentResultFlowsTest, AFailedNamedCopyLeavesNoFolderBehind) {
    const QString file = taskFolder() + QStringLiteral("/report.md");
    ASSERT_TRUE(QDir().mkpath(taskFolder()));
    putResultFile(file, "report bytes");
    // 255 units, but three bytes each on disk: more than a Linux file name holds.
    const QString tooLongOnDisk = QString(200, QChar(0x6587)) + u(".md");
    // In UTF-8 the 200 characters take 600 bytes and ".md" takes 3 more, so 603 bytes stand
    // against a limit of 255. Cutting the name by its UTF-16 length doesn't help here, and the
    // error comes only from the file system.
    EXPECT_THROW(namedAgentFile(file, tooLongOnDisk), StateError);
    // A folder made for the copy has to be removed again when the copy fails. Hidden entries and
    // files are listed too, so nothing at all may be left.
    EXPECT_TRUE(QDir(taskFolder() + QStringLiteral("/shared"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

// The copy carries the name that was asked for, "Plan.md", and not the name of its source,
// "report.md".
TEST_F(AgentResultFlowsTest, OnTheDesktopTheCopyIsShownInTheFileManager) {
    const QString file = taskFolder() + QStringLiteral("/report.md");
    ASSERT_TRUE(QDir().mkpath(taskFolder()));
    putResultFile(file, "report bytes");
    await(openOrShareAgentFile(context(), file, u("Plan.md"), anchor));
    ASSERT_EQ(fileManager.shown.size(), 1);
    EXPECT_EQ(QFileInfo(fileManager.shown[0]).fileName(), u("Plan.md"));
    EXPECT_EQ(resultFileBytes(fileManager.shown[0]), QByteArray("report bytes"));

    QString key;
    try {
        // No file of this name was made. Unlike an export, this call shows no alert itself but
        // throws to its caller, with a key for the text to show.
        await(openOrShareAgentFile(context(), taskFolder() + QStringLiteral("/1.md"), u("x.md"),
                                   anchor));
    } catch (const AttachmentException& error) {
        key = error.key();
    }
    EXPECT_EQ(key, u("i18n.attachment_unavailable"));
    // Still the one from before: the failed call must not bring up the file manager.
    EXPECT_EQ(fileManager.shown.size(), 1);
}

// With an artifact the editor gets the text read from its file, and without one it gets the task's
// answer. The request also carries the entry and the task, so the note can be tied to both.
TEST_F(AgentResultFlowsTest, SavingAsNoteOpensTheEditorWithTheTextOnlyWhileTheViewIsShown) {
    const Json entry = artifact("1", "Plan.md", "# The plan");
    await(saveAgentNote(context(), task, entry));
    await(saveAgentNote(context(), task, std::nullopt));
    // Has to stop the test if the count is wrong, as the first request is read by its index and
    // through a pointer that would be null for any other type.
    ASSERT_EQ(host.openedCount<AgentNoteEditorRequest>(), 2);
    const auto* first = std::any_cast<AgentNoteEditorRequest>(&host.opened[0]);
    EXPECT_EQ(first->text, u("# The plan"));
    EXPECT_EQ(first->artifact, std::optional<Json>(entry));
    EXPECT_EQ(host.lastOpened<AgentNoteEditorRequest>()->text, task->answer);
    EXPECT_EQ(host.lastOpened<AgentNoteEditorRequest>()->task, task);

    // The artifact can still be read, so only the missing view keeps the editor shut. That isn't
    // an error, hence no alert either.
    view.reset();
    await(saveAgentNote(context(), task, entry));
    EXPECT_EQ(host.openedCount<AgentNoteEditorRequest>(), 2);
    EXPECT_TRUE(host.alerts.empty());
}

} // namespace
