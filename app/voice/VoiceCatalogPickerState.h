// The controller of the id picker of a speech service, and its rows: the ids the service
// reported, the examples it did not report, both filtered by the query, and the manual entry.
// The rows are a list model, so a list of thousands of ids paints only what is in view.
#pragma once

#include "core/PageRequests.h"

#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <vector>

class PageHost;

// Shows the manual id dialog with its start text: the id entered, or none.
using ManualVoiceIdAsk = std::function<QCoro::Task<std::optional<QString>>(QString initialId)>;

class VoiceCatalogPickerState final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { header, option, note, empty, manual };
    Q_ENUM(RowKind)

    enum Role {
        kindRole = Qt::UserRole + 1, // RowKind
        textKeyRole,                 // header, note, empty and manual rows: a key
        optionIdRole,                // option rows: the id
        labelRole,                   // option rows: the label as stored, or none
        firstInBoxRole,              // whether a boxed row (option, empty, manual) opens its box
    };

    VoiceCatalogPickerState(VoiceCatalogPickerRequest request, PageHost& host,
                            ManualVoiceIdAsk askId, QObject* parent = nullptr);

    const QString& title() const { return request_.title; }
    bool canRefresh() const { return bool(request_.loadOptions); }
    // None until a load succeeded.
    const std::optional<QList<VoiceCatalogOption>>& serverOptions() const { return serverOptions_; }
    bool loading() const { return loading_; }
    // The final text of the last failed load.
    const std::optional<QString>& error() const { return error_; }
    const QString& query() const { return query_; }

    // What the two sections list now, in order.
    QList<VoiceCatalogOption> shownServerOptions() const;
    QList<VoiceCatalogOption> shownExamples() const;

    // Loads the service's ids; nothing while a load runs or without a loader.
    void refresh();
    // The page's first frame is on screen: the one load of its own, with a loader.
    void firstFrameShown();
    // Sets the query to the trimmed text.
    void setQuery(const QString& text);
    // A tap on a row: an option closes the page with its id, the manual row asks for one.
    void activate(int row);
    void enterManually();
    // Closes the page without a result.
    void back();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    // Loading, error or the lists changed (the rows are reset as well).
    void changed();

private:
    struct Row {
        RowKind kind;
        bool fromServer = false;
        qsizetype index = 0; // into the server options or the examples
        QString key = {};
    };
    // An option with its id and label lower-cased once, for the search.
    struct Searchable {
        QString id;
        QString label;
    };

    QCoro::Task<> runRefresh();
    QCoro::Task<> runEnterManually();
    void setServerOptions(QList<VoiceCatalogOption> options);
    bool matches(const Searchable& option) const;
    const VoiceCatalogOption& optionOf(const Row& row) const;
    void rebuild();

    VoiceCatalogPickerRequest request_;
    PageHost& host_;
    ManualVoiceIdAsk askId_;
    std::optional<QList<VoiceCatalogOption>> serverOptions_;
    bool loading_ = false;
    std::optional<QString> error_;
    QString query_;
    QString loweredQuery_;
    bool firstLoadDone_ = false;
    std::vector<Searchable> searchableServer_;
    std::vector<Searchable> searchableExamples_;
    std::vector<bool> exampleReported_; // whether the server listed the example's id
    std::vector<Row> rows_;
};
