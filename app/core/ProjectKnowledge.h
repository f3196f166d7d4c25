// The pure rules of projects and their knowledge base: the excerpt of a history hit, the
// validation and windowing of a knowledge document, the search terms of a query, the budgeted
// choice of retrieved windows and the reference block handed to the model.
#pragma once

#include "core/KnowledgeSource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>
#include <vector>

class SqliteConnection;

namespace projectLimits {
inline constexpr qsizetype nameUnits = 60;
inline constexpr qsizetype instructionsUnits = 8000;
inline constexpr qsizetype memoryUnits = 4000;
inline constexpr int historyHits = 100;
inline constexpr qsizetype excerptLead = 35;
inline constexpr qsizetype excerptUnits = 160;
} // namespace projectLimits

namespace knowledgeLimits {
inline constexpr qsizetype contentUnits = 200000;
inline constexpr qsizetype contentBytes = 2097152;
inline constexpr qsizetype nameUnits = 255;
inline constexpr qint64 documentsPerProject = 50;
inline constexpr qint64 bytesPerProject = 10485760;
inline constexpr qsizetype windowCodePoints = 600;
inline constexpr qsizetype windowStep = 450;
inline constexpr qsizetype termCount = 32;
inline constexpr qsizetype queryCodePoints = 300;
inline constexpr int rankedRows = 100;
inline constexpr qsizetype excerpts = 6;
inline constexpr qint64 defaultTokenBudget = 1800;
inline constexpr qint64 excerptOverheadTokens = 64;
} // namespace knowledgeLimits

// The excerpt shown for a history hit: white-space runs become one blank, and a window of 160
// UTF-16 units starts 35 units before the first case-insensitive match (at 0 when the match is
// near the start or absent), with "…" marking each cut end. The match is found on the text
// itself, not on a lower-cased copy whose length may differ, and no cut splits a pair.
QString historyExcerpt(const QString& text, const QString& query);

// The LIKE pattern that finds `query` literally anywhere (backslash is the escape character).
QString historyLikePattern(const QString& query);

// Windows of 600 code points, a new one every 450 code points; none for an empty text.
QStringList knowledgeChunks(const QString& text);

// Up to 32 distinct lower-cased terms from the first 300 code points: runs of at least two
// ASCII letters, digits or underscores, and CJK runs (U+3400..U+9FFF) as single ideographs or
// overlapping pairs.
QStringList knowledgeTerms(const QString& query);

// One ranked window of a project document.
struct KnowledgeWindow {
    qint64 documentId = 0;
    QString name; // the document's name
    qint64 position = 0;
    QString text;
};

// The windows of one project that contain any term in their text followed directly by the
// document's name, both lower-cased as SQLite's lower() does (A-Z only); most terms first,
// then newer documents, then earlier windows; at most 100. One pass over the windows, each
// lower-cased once.
std::vector<KnowledgeWindow> rankKnowledge(SqliteConnection& connection, qint64 projectId,
                                           const QStringList& terms);

// Throws FormatException("i18n.knowledge_invalid") for a document that may not be stored; the
// checks run in a fixed order (see insertProjectKnowledge).
void validateKnowledgeDocument(const QString& name, const QString& text);

// The cost of one excerpt in tokens: its text, its document's name and a fixed overhead.
qint64 knowledgeExcerptCost(const QString& text, const QString& name);

// Indices of the candidates taken, in order: a candidate whose cost would pass the budget is
// skipped and later ones are still tried; at most 6 are taken.
std::vector<qsizetype> pickWithinBudget(std::span<const qint64> costs, qint64 budget);

// Validates the document, checks the project's capacity and inserts the document and its
// windows, all on `transaction` (a connection inside the caller's transaction). Returns the
// document's id. Throws FormatException with "i18n.knowledge_invalid" or
// "i18n.knowledge_capacity" before anything is written.
qint64 insertProjectKnowledge(SqliteConnection& transaction, qint64 projectId, const QString& name,
                              const QString& text);

// The reference block for the model: empty for no sources, else the fixed header line and a
// JSON array of {"label", "file", "section" (window + 1), "text"}.
QString knowledgeContext(const QList<KnowledgeSource>& sources);
