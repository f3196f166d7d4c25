#include "core/ChatStore.h"
#include "core/ProjectKnowledge.h"
#include "support/Async.h"
#include "support/KnowledgeRankingStatement.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using RankedRow = std::tuple<qint64, QString, qint64, QString>;

std::vector<RankedRow> rowsOf(const std::vector<KnowledgeWindow>& windows) {
    std::vector<RankedRow> rows;
    for (const KnowledgeWindow& window : windows) {
        rows.emplace_back(window.documentId, window.name, window.position, window.text);
    }
    return rows;
}

class KnowledgeRanking : public ::testing::Test {
protected:
    qint64 addProject(const QString& name) {
        return await(temp.store->saveProject(name, QString(), QString()));
    }
    void addDocument(qint64 project, const QString& name, const QString& text) {
        await(temp.store->addKnowledge(project, name, text));
    }
    // Both rankings on the same connection: the one-pass one and the statement.
    std::pair<std::vector<RankedRow>, std::vector<RankedRow>> rank(qint64 project,
                                                                   const QString& query) {
        const QStringList terms = knowledgeTerms(query);
        auto job = [project, terms](SqliteConnection& c) {
            return std::pair(rowsOf(rankKnowledge(c, project, terms)),
                             rowsOf(rankKnowledgeByStatement(c, project, terms)));
        };
        return temp.query(job);
    }

    TempChatStore temp;
};

TEST_F(KnowledgeRanking, OnePassEqualsTheStatementRowForRow) {
    const qint64 project = addProject(QStringLiteral("Mixed"));
    const QString u = QStringLiteral("\u00c9"); // É, which lower() keeps
    const QString kelvin = QStringLiteral("\u212a");
    const QString dottedI = QStringLiteral("\u0130");
    addDocument(project, QStringLiteral("Guide ") + u + QStringLiteral("COLE"),
                QStringLiteral("Mixed CASE Text about Kelvin and the ") + kelvin +
                    QStringLiteral("elvin sign, ") + u + QStringLiteral("T") + u +
                    QStringLiteral(" and ") + dottedI + QStringLiteral("stanbul ISTANBUL"));
    // "foobar" only across the join of the text and the name.
    addDocument(project, QStringLiteral("Bar notes"), QStringLiteral("ends with FOO"));
    addDocument(project, QStringLiteral("Zephyr"), QStringLiteral("nothing of note here"));
    addDocument(project, QString::fromUtf8("文档"),
                QString::fromUtf8("知识检索系统 and 检索 again, 知识 cache"));
    addDocument(project, QStringLiteral("Repeats"), QStringLiteral("aaaa AAAAA aa cache"));
    // Several windows, with terms near their edges so overlaps and ties matter.
    QString longText;
    for (int i = 0; i < 40; ++i) {
        longText += i % 3 == 0 ? QStringLiteral("Cache window Model ") : QStringLiteral("filler ");
    }
    addDocument(project, QStringLiteral("Long"), longText.repeated(4));
    addDocument(project, QStringLiteral("Newer tie"), QStringLiteral("cache window model"));

    const struct {
        const char* query;
        qsizetype hits;
    } cases[] = {
        {"MIXED case TEXT", 1},
        {"Kelvin \u212aelvin", 1}, // the sign lower-cases to "k" in the term, never in a window
        {"\u00e9cole \u00c9t\u00c9", 1}, // "cole" found after É in the name
        {"\u0130stanbul", 1},
        {"foobar", 1},
        {"zephyr", 1},
        {"知识检索", 1},
        {"检索 知识 cache", 7},
        {"aa aaa aaaa aaaaa aaaaaa", 1},
        {"cache window model filler", 7},
        {"cache cache CACHE", 7},
        {"absent words only", 0},
    };
    for (const auto& c : cases) {
        const auto [onePass, statement] = rank(project, QString::fromUtf8(c.query));
        EXPECT_EQ(onePass, statement) << c.query;
        EXPECT_EQ(std::ssize(onePass), c.hits) << c.query;
    }
}

TEST_F(KnowledgeRanking, KeepsTheFirstHundredOfMoreHits) {
    // 75 words of six code points fill one step of 450, so n - 1 steps and one more word give
    // n windows, each with the word.
    const auto windowsOf = [](int count, const QString& word) {
        return (word + QLatin1Char(' ')).repeated(75 * (count - 1)) + word;
    };
    for (const int total : {100, 101}) {
        const qint64 project = addProject(QStringLiteral("Hits %1").arg(total));
        addDocument(project, QStringLiteral("Old"), windowsOf(total - 40, QStringLiteral("alpha")));
        addDocument(project, QStringLiteral("New"),
                    windowsOf(30, QStringLiteral("alpha")) + QStringLiteral(" beta"));
        addDocument(project, QStringLiteral("Newest"), windowsOf(10, QStringLiteral("gamma")));
        const auto [onePass, statement] = rank(project, QStringLiteral("alpha beta gamma"));
        EXPECT_EQ(onePass, statement) << total;
        EXPECT_EQ(std::ssize(onePass), 100) << total;
    }
}

} // namespace
