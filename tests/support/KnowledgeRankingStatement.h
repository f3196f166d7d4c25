// Knowledge ranking as one SQL statement that lower-cases and searches the window once per term
// in the filter and again in the score: slow, but plainly right, so the store's one-pass
// ranking is checked and measured against it.
#pragma once

#include "core/ProjectKnowledge.h"
#include "core/Sqlite.h"

#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

inline std::string knowledgeRankingStatement(qsizetype termCount) {
    constexpr std::string_view found = "instr(lower(c.content) || lower(d.name), ?) > 0";
    std::string condition;
    std::string score;
    for (qsizetype i = 0; i < termCount; ++i) {
        if (i > 0) {
            condition += " OR ";
            score += " + ";
        }
        condition += found;
        score += "(CASE WHEN ";
        score += found;
        score += " THEN 1 ELSE 0 END)";
    }
    return "SELECT d.id, d.name, c.position, c.content FROM knowledge_documents d "
           "JOIN knowledge_chunks c ON c.document_id = d.id WHERE d.project_id = ? AND (" +
           condition + ") ORDER BY " + score + " DESC, d.id DESC, c.position LIMIT " +
           std::to_string(knowledgeLimits::rankedRows);
}

// Runs the statement (parameters: the project, the terms, the terms again).
inline std::vector<KnowledgeWindow>
rankKnowledgeByStatement(SqliteConnection& connection, qint64 projectId, const QStringList& terms) {
    std::vector<KnowledgeWindow> windows;
    auto row = connection.prepare(knowledgeRankingStatement(terms.size()));
    int index = 0;
    row.bind(++index, projectId);
    for (int round = 0; round < 2; ++round) {
        for (const QString& term : terms) {
            row.bind(++index, term);
        }
    }
    while (row.step()) {
        windows.push_back(
            {row.columnInt64(0), row.columnText(1), row.columnInt64(2), row.columnText(3)});
    }
    return windows;
}
