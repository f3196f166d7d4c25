// The searchable model list of the model pages, painted from the catalog's rows. It is as tall
// as its rows, so the page around it scrolls.
#pragma once

#include <QListView>
#include <QStringList>

#include <functional>

class ModelCatalogState;

class ModelCatalog final : public QListView {
    Q_OBJECT
public:
    ModelCatalog(const QStringList& models, const QString& query,
                 std::function<void(const QString&)> onSelected, QWidget* parent = nullptr);

    // A new list; the query and the open groups stay.
    void setModels(const QStringList& models);
    void setQuery(const QString& query);
    ModelCatalogState* state() const { return state_; }
    // The view's rectangle of a row, for taps in tests and for accessibility.
    QRect rowRect(int row) const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitRows();

    ModelCatalogState* state_;
    std::function<void(const QString&)> onSelected_;
};
