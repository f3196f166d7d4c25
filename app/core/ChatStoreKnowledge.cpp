// The project knowledge base: listing, reading, adding and deleting documents, and retrieving
// the windows that share the most terms with a query.
#include "core/ChatStore.h"

#include "core/ProjectKnowledge.h"

namespace {

// The reader in knowledgeDocuments takes these columns by zero-based position, so a change to
// their order must be made in both places. Descending ids put the most recently added document
// first.
constexpr std::string_view selectDocuments =
    "SELECT id, name, characters FROM knowledge_documents WHERE project_id = ? ORDER BY id DESC";
constexpr std::string_view selectDocumentText =
    "SELECT content FROM knowledge_documents WHERE id = ?";
constexpr std::string_view removeDocument = "DELETE FROM knowledge_documents WHERE id = ?";

} // namespace

QCoro::Task<std::vector<KnowledgeDocument>> ChatStore::knowledgeDocuments(qint64 projectId) {
    auto job = [projectId](SqliteConnection& connection) {
        const auto read = [](const SqliteStatement& row) {
            return KnowledgeDocument{row.columnInt64(0), row.columnText(1), row.columnInt64(2)};
        };
        return connection.queryRows(selectDocuments, read, projectId);
    };
    co_return co_await run(job);
}

// An unknown id and a document with empty content both come back as an empty string, so the result
// can't tell a caller whether the document exists.
QCoro::Task<QString> ChatStore::knowledgeText(qint64 documentId) {
    auto job = [documentId](SqliteConnection& connection) {
        return connection.queryText(selectDocumentText, documentId).value_or(QString());
    };
    co_return co_await run(job);
}

QCoro::Task<qint64> ChatStore::addKnowledge(qint64 projectId, QString name, QString text) {
    auto job = [projectId, name, text](SqliteConnection& connection) {
        return insertProjectKnowledge(connection, projectId, name, text);
    };
    // Uses transaction rather than run, so that whatever insertProjectKnowledge writes is
    // committed together or not at all.
    co_return co_await transaction(job);
}

QCoro::Task<> ChatStore::deleteKnowledge(qint64 documentId) {
    auto job = [documentId](SqliteConnection& connection) {
        connection.execute(removeDocument, documentId);
    };
    co_await run(job);
}

QCoro::Task<QList<KnowledgeSource>> ChatStore::retrieveKnowledge(qint64 projectId, QString query,
                                                                 qint64 tokenBudget) {
    const QStringList terms = knowledgeTerms(query);
    // A query that yields no terms has nothing to rank by, and a budget below 1 has no room for an
    // excerpt, so both skip the database.
    if (terms.isEmpty() || tokenBudget < 1) {
        co_return QList<KnowledgeSource>();
    }
    auto job = [projectId, terms](SqliteConnection& connection) {
        return rankKnowledge(connection, projectId, terms);
    };
    const std::vector<KnowledgeWindow> ranked = co_await run(job);
    std::vector<qint64> costs;
    costs.reserve(ranked.size());
    for (const KnowledgeWindow& window : ranked) {
        // costs stays parallel to ranked: the cost at index i belongs to window i. The name is
        // priced along with the text.
        costs.push_back(knowledgeExcerptCost(window.text, window.name));
    }
    QList<KnowledgeSource> sources;
    // The picked numbers are indexes into costs and therefore also into ranked. Sources come out
    // in the order the indexes are returned, so filtering or sorting ranked after the costs are
    // computed would pair prices with the wrong windows.
    for (const qsizetype index : pickWithinBudget(costs, tokenBudget)) {
        const KnowledgeWindow& window = ranked[static_cast<std::size_t>(index)];
        sources.push_back({window.documentId, window.name, window.position, window.text, {}});
    }
    co_return sources;
}
