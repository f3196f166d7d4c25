// The agent's task history: a spinner until the first load, then every stored task as a row
// of a list that paints only the rows in view, the section's footer, and the line of a failed
// load or delete. A tap opens the task's page, the row's bin asks to delete it.
#pragma once

#include "agent/AgentChatRequest.h"
#include "agent/AgentStore.h"
#include "core/PageRequests.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <functional>
#include <memory>

class AgentScreenState;
class IosActivityIndicator;
class PageHost;
class QListView;
class QStackedLayout;
class WrappedText;

// What the page is made from; host makes the page's host once the page exists.
struct AgentHistoryPageParts {
    std::function<std::unique_ptr<PageHost>(QWidget* view)> host;
    AgentStore store;
};

class AgentScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AgentScreen(AgentHistoryPageParts parts, QWidget* parent = nullptr);
    ~AgentScreen() override;

    AgentScreenState& state() const { return *state_; }
    QListView* list() const { return list_; }
    IosActivityIndicator* spinner() const { return spinner_; }
    WrappedText* emptyText() const { return empty_; }
    WrappedText* errorText() const { return error_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showState();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AgentScreenState> state_;
    QStackedLayout* body_;
    QWidget* loading_;
    IosActivityIndicator* spinner_;
    QWidget* content_;
    QListView* list_;
    WrappedText* empty_;
    WrappedText* error_;
};

AppPageRoute<AgentChatRequest> agentHistoryRoute(AgentHistoryPageParts parts);
