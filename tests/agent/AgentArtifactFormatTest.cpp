/*
 * Checks how agent artifacts are encoded: the table of formats, the lookup by file name, the
 * limits on content, and the writers that run on the thread pool. Installed writers outlast a
 * single test, so the fixture removes them before each test and sets them again afterwards.
 * FakeWriter takes a real writer's place; its mutex and condition variable let a test stop a call
 * on a pool thread and look at it from the calling thread.
 */
#include "agent/AgentArtifactFormat.h"

#include "agent/AgentCsv.h"
#include "agent/DocxWriter.h"
#include "agent/XlsxWriter.h"
#include "core/Errors.h"
#include "support/Async.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace agentartifactformattest {
namespace {

using testsupport::Pending;

// A writer that records the thread it ran on and the content it got, and can hold every call
// until released or fail with a given message.
class FakeWriter final {
public:
    // The returned function points back to this object, which must outlive every call made through
    // it. The prefix is copied in and shows in the result which installed writer produced it.
    AgentArtifactWriter writer(const QByteArray& prefix) {
        return [this, prefix](const QString& content) {
            std::unique_lock lock(mutex_);
            threads_.append(QThread::currentThread());
            ++entered_;
            // Wakes waitForEntered, which is watching the count just raised.
            changed_.notify_all();
            // Waiting gives up the mutex, so a second call can enter and release() can get in
            // while the first is held. Without a hold the condition is already true and the call
            // goes straight on.
            changed_.wait(lock, [&] { return !holding_; });
            // Read after the wait, so a message set during a hold still applies to the held call.
            // An empty message means success.
            if (!failure_.isEmpty())
                throw FormatException(failure_);
            return prefix + content.toUtf8();
        };
    }

    void hold() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            holding_ = false;
        }
        // Notified after the lock is dropped, so the woken calls do not run straight into a mutex
        // still held here. All are woken because several may be held.
        changed_.notify_all();
    }
    void failWith(const QString& message) {
        const std::lock_guard lock(mutex_);
        failure_ = message;
    }
    // Waits until count calls have started; false after ten seconds.
    bool waitForEntered(int count) {
        std::unique_lock lock(mutex_);
        // The count is never reset, so it covers all calls since the fake was made, not those
        // since the last wait.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }
    QList<QThread*> threads() {
        const std::lock_guard lock(mutex_);
        // Hands out a copy taken under the lock; calls that start later do not change it.
        return threads_;
    }

private:
    // Guards all the fields below, which pool threads and the test's thread both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    // One entry per call in order of entry, so a thread that served two calls appears twice.
    QList<QThread*> threads_;
    int entered_ = 0;
    bool holding_ = false;
    QString failure_;
};

// Starts without heavy writers, so a test installs the fake where it needs it, and puts the
// installed writers back afterwards.
class AgentArtifactEncoder : public ::testing::Test {
protected:
    // An empty writer takes the format's writer away, which makes encoding fail with "Artifact
    // format".
    void SetUp() override {
        for (const AgentArtifactFormat format :
             {AgentArtifactFormat::pdf, AgentArtifactFormat::word, AgentArtifactFormat::excel})
            setAgentArtifactWriter(format, {});
    }
    void TearDown() override {
        // A test that stopped early leaves no writer behind that still uses the fake.
        fake.release();
        // Pool tasks may still be using the fake, which is destroyed with the fixture soon after
        // this; the wait is limited to ten seconds.
        QThreadPool::globalInstance()->waitForDone(10'000);
        setAgentArtifactWriter(AgentArtifactFormat::pdf, {});
        setAgentArtifactWriter(AgentArtifactFormat::word, artifactWriters::docx);
        setAgentArtifactWriter(AgentArtifactFormat::excel, artifactWriters::xlsx);
    }

    FakeWriter fake;
};

// Gives the message of the FormatException, or an empty string when encoding succeeds, so a
// comparison with an expected message also fails if nothing was thrown. Other exceptions pass
// through and fail the test.
QString encodingError(AgentArtifactFormat format, const QString& content) {
    try {
        (void)await(encodeAgentArtifact(format, content));
    } catch (const FormatException& error) {
        return error.message();
    }
    return {};
}

TEST(AgentArtifactFormat, TableOfFormats) {
    struct Row {
        AgentArtifactFormat format;
        const char* extension;
        const char* label;
        const char* mimeType;
        bool isTable;
    };
    const std::vector<Row> rows{
        {AgentArtifactFormat::markdown, "md", "Markdown", "text/markdown", false},
        {AgentArtifactFormat::csv, "csv", "CSV", "text/csv", true},
        {AgentArtifactFormat::pdf, "pdf", "PDF", "application/pdf", false},
        {AgentArtifactFormat::word, "docx", "Word",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
        {AgentArtifactFormat::excel, "xlsx", "Excel",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true},
    };
    // Stops the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(rows.size(), allAgentArtifactFormats.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The order of the list is part of the check, not only its members.
        EXPECT_EQ(allAgentArtifactFormats[i], row.format);
        EXPECT_EQ(row.format.extension(), QLatin1String(row.extension));
        EXPECT_EQ(row.format.label(), QLatin1String(row.label));
        EXPECT_EQ(row.format.mimeType(), QLatin1String(row.mimeType));
        EXPECT_EQ(row.format.isTable(), row.isTable) << row.extension;
    }
}

TEST(AgentArtifactFormat, ForNameMatchesTheLowerCasedExtension) {
    // Only the last extension counts, so "a.md.pdf" is a PDF, and a dot is needed: "md" and "xmd"
    // give nothing although they end in a known extension.
    const std::vector<std::pair<QString, std::optional<AgentArtifactFormat>>> cases{
        {QStringLiteral("A.MD"), AgentArtifactFormat::markdown},
        {QStringLiteral("r.PDF"), AgentArtifactFormat::pdf},
        {QStringLiteral("report.csv"), AgentArtifactFormat::csv},
        {QStringLiteral("3.Docx"), AgentArtifactFormat::word},
        {QStringLiteral("t.xlsx"), AgentArtifactFormat::excel},
        {QStringLiteral("a.md.pdf"), AgentArtifactFormat::pdf},
        {QStringLiteral("md"), std::nullopt},
        {QStringLiteral("x.markdown"), std::nullopt},
        {QStringLiteral("t.tsv"), std::nullopt},
        {QStringLiteral("xmd"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(AgentArtifactFormat::forName(name), expected) << name.toStdString();
    }
}

TEST_F(AgentArtifactEncoder, RefusesContentThatIsBlankTooLongOrNotXmlText) {
    // The one message expected for every refusal below, whatever the reason.
    const QString content = QStringLiteral("Artifact content");
    const QString three = QStringLiteral("表");
    const QString four = QStringLiteral("😀");
    struct Case {
        const char* name;
        QString text;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"exactly the limit", QString(120'000, u'a'), true},
        {"one byte over", QString(120'001, u'a'), false},
        {"a three-byte character ending at the limit", QString(119'997, u'a') + three, true},
        {"a three-byte character crossing the limit", QString(119'998, u'a') + three, false},
        {"a four-byte character ending at the limit", QString(119'996, u'a') + four, true},
        {"a four-byte character crossing the limit", QString(119'997, u'a') + four, false},
        {"NUL", QStringLiteral("a\u0000b"), false},
        {"vertical tab", QStringLiteral("a\u000Bb"), false},
        {"U+FFFE", QStringLiteral("a\uFFFEb"), false},
        {"lone high surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), false},
        {"lone low surrogate at the end", QStringLiteral("a") + QChar(0xDC00), false},
        {"next line U+0085", QStringLiteral("a\u0085b"), true},
        {"U+10000", QStringLiteral("a") + QString::fromUcs4(U"\U00010000"), true},
        {"tab, line feed and carriage return", QStringLiteral("\ta\r\n"), true},
        {"blanks, no-break space and BOM", QStringLiteral(" \t\n\u00A0\uFEFF "), false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            // Markdown is returned as its plain UTF-8 bytes, with nothing added.
            EXPECT_EQ(await(encodeAgentArtifact(AgentArtifactFormat::markdown, c.text)),
                      c.text.toUtf8())
                << c.name;
        } else {
            EXPECT_EQ(encodingError(AgentArtifactFormat::markdown, c.text), content) << c.name;
        }
    }
    // The content is checked before any writer is looked for.
    EXPECT_EQ(encodingError(AgentArtifactFormat::pdf, QStringLiteral(" ")), content);
}

TEST_F(AgentArtifactEncoder, CsvComesBackAsTheSafeRewriteWithoutAByteOrderMark) {
    // Holds a cell that starts with an equals sign and a quoted line feed, so quoting and
    // formula-like text both go through the rewrite.
    const QString csv = QStringLiteral("名前,=1\n\"a\nb\",c\n");
    const QByteArray bytes = await(encodeAgentArtifact(AgentArtifactFormat::csv, csv));
    // The expected value comes from safeAgentCsv itself: this shows that the encoder uses the
    // rewrite, not that the rewrite is right.
    EXPECT_EQ(bytes, safeAgentCsv(csv).toUtf8());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // A quote in the middle of an unquoted field is refused, with the CSV message instead of the
    // general content one.
    EXPECT_EQ(encodingError(AgentArtifactFormat::csv, QStringLiteral("a\"b")),
              QStringLiteral("CSV quote"));
}

TEST_F(AgentArtifactEncoder, HeavyFormatsNeedAWriter) {
    for (const AgentArtifactFormat format :
         {AgentArtifactFormat::word, AgentArtifactFormat::excel}) {
        // The text passes the content check, so the error can only come from the writer that SetUp
        // removed.
        EXPECT_EQ(encodingError(format, QStringLiteral("# Title")),
                  QStringLiteral("Artifact format"))
            << format.extension().toStdString();
    }
}

TEST_F(AgentArtifactEncoder, AWriterRunsOffTheCallingThreadAndItsErrorPassesUnchanged) {
    setAgentArtifactWriter(AgentArtifactFormat::word, fake.writer("docx:"));
    EXPECT_EQ(await(encodeAgentArtifact(AgentArtifactFormat::word, QStringLiteral("# 标题"))),
              QByteArray("docx:") + QStringLiteral("# 标题").toUtf8());
    // Exactly one call must have been recorded before its thread is read.
    ASSERT_EQ(fake.threads().size(), 1);
    EXPECT_NE(fake.threads()[0], QThread::currentThread());

    // The installed writer reads the message at each call, so it need not be installed again.
    fake.failWith(QStringLiteral("DOCX table"));
    EXPECT_EQ(encodingError(AgentArtifactFormat::word, QStringLiteral("text")),
              QStringLiteral("DOCX table"));
    // A format whose writer is not installed stays without one.
    EXPECT_EQ(encodingError(AgentArtifactFormat::excel, QStringLiteral("a,b")),
              QStringLiteral("Artifact format"));
}

TEST_F(AgentArtifactEncoder, TwoEncodingsRunAtOnceWhileTheCallingThreadGoesOn) {
    // Two held writers need two pool threads, also on a machine of one core.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threadCount = pool->maxThreadCount();
    // A pool of one thread is raised to two; a pool of eight stays at eight.
    pool->setMaxThreadCount(std::max(threadCount, 2));
    // Puts the limit back even when an ASSERT leaves the test early.
    const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threadCount); });
    setAgentArtifactWriter(AgentArtifactFormat::pdf, fake.writer("pdf:"));
    setAgentArtifactWriter(AgentArtifactFormat::excel, fake.writer("xlsx:"));
    // Set before either encoding starts; otherwise a writer could finish before the test looks at
    // it.
    fake.hold();
    // Neither result is awaited yet. waitForEntered blocks this thread without running its events,
    // so both encodings have to reach their writers without the help of this thread's event loop.
    Pending<QByteArray> pdf(encodeAgentArtifact(AgentArtifactFormat::pdf, QStringLiteral("one")));
    Pending<QByteArray> excel(
        encodeAgentArtifact(AgentArtifactFormat::excel, QStringLiteral("two")));

    // Both writers are inside at the same moment, so they run on two threads; meanwhile the
    // calling thread's events still run.
    ASSERT_TRUE(fake.waitForEntered(2));
    bool timerFired = false;
    // A timer of zero still needs the event loop, so it fires only if this thread can process
    // events while both writers are held.
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(spinUntil([&] { return timerFired; }));
    // Both writers are still held, so no result can be there yet.
    EXPECT_FALSE(pdf.done());
    EXPECT_FALSE(excel.done());
    const QList<QThread*> threads = fake.threads();
    ASSERT_EQ(threads.size(), 2);
    EXPECT_NE(threads[0], threads[1]);

    fake.release();
    ASSERT_TRUE(spinUntil([&] { return pdf.done() && excel.done(); }));
    // The prefixes show that each format reached its own writer and that the two results were not
    // swapped.
    EXPECT_EQ(pdf.value(), QByteArray("pdf:one"));
    EXPECT_EQ(excel.value(), QByteArray("xlsx:two"));
}

} // namespace
} // namespace agentartifactformattest
