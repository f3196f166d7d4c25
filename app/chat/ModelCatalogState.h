// The rows of the searchable model catalog: a flat list while searching or when the list is
// short, else folders by vendor prefix that open and close by name. At most 100 ids show in a
// list or under a folder; rows past those are never built.
#pragma once

#include "chat/ModelGroup.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

class ModelCatalogState final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int maxRows = 100;

    enum class RowKind { header, model, groupedModel, group, groupNote, footer, empty };
    Q_ENUM(RowKind)

    enum Role {
        kindRole = Qt::UserRole + 1, // RowKind
        textKeyRole,                 // header, group name, note, footer, empty: a key or text
        textArgsRole,                // QStringList of the header's arguments
        modelIdRole,                 // model rows: the id as it is
        countRole,                   // group rows: how many ids it holds
        expandedRole,                // group rows: whether it is open
    };

    explicit ModelCatalogState(QObject* parent = nullptr);

    // A new list; the query and the open groups stay.
    void setModels(const QStringList& models);
    // Trimmed and lower-cased before it is used.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }
    const QSet<QString>& expanded() const { return expanded_; }

    // A tap on a row: a group opens or closes, a model is chosen (selected).
    void activate(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void selected(const QString& id);

private:
    struct Row {
        RowKind kind;
        QString text; // key, group name or id
        QStringList args = {};
        qsizetype count = 0;
    };

    // What a screen reader says for the row: its texts looked up.
    static QString spokenText(const Row& row);
    void rebuild();
    void addFlat();
    void addSearch();
    void addGrouped();
    const QStringList& lowered();

    QStringList models_;
    std::optional<QStringList> lowered_; // the ids lower-cased, made at the first search
    std::optional<std::vector<ModelGroup>> groups_;
    QString query_;
    QSet<QString> expanded_;
    std::vector<Row> rows_;
};
