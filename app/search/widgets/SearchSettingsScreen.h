// The web search settings page: an error row while the last load failed, the default service,
// and the list of services with the way to add one. Its controller does the work.
#pragma once

#include "search/widgets/SearchPageKit.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <variant>

class IosRow;
class PageHost;
class QVBoxLayout;
class SearchSettingsScreenState;

class SearchSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit SearchSettingsScreen(SearchPageParts parts, QWidget* parent = nullptr);
    ~SearchSettingsScreen() override;

    SearchSettingsScreenState& state() const { return *state_; }
    // The rows as shown, top to bottom.
    QList<IosRow*> rows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void addRows();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<SearchSettingsScreenState> state_;
    QVBoxLayout* column_;
};

AppPageRoute<std::monostate> searchSettingsRoute(SearchPageParts parts);
