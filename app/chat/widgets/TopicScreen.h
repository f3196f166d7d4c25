// The chat list panel: the header, the search field, the error line, the filter header with
// the chats or the search's matches (a model/view list that builds only the rows on screen),
// the empty states and the settings button. Its controller does the work; the panel shows
// the chat actions as the desktop popup menu or, elsewhere, as an action sheet.
#pragma once

#include "chat/TopicScreenState.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ElidedText;
class IosActivityIndicator;
class IosTextField;
class KitGlyph;
class QListView;
class QModelIndex;
class QStackedWidget;
class WrappedText;

// What the panel reads and acts through; each part must outlive the panel.
struct TopicScreenParts {
    TopicListStore& store;
    TimerSource& timers;
    PageHost& host;
    // The chat of the running agent task, when one runs.
    std::function<std::optional<qint64>()> agentTopic;
};

class TopicScreen final : public QWidget {
    Q_OBJECT
public:
    TopicScreen(TopicScreenParts parts, TopicScreenOperations operations, TopicScreenInputs inputs,
                QWidget* parent = nullptr);

    TopicScreenState& state() const { return *state_; }
    void setInputs(TopicScreenInputs inputs);

    QListView* list() const { return list_; }
    IosTextField* searchField() const { return search_; }
    QWidget* headerBar() const { return header_; }
    QWidget* filterHeader() const { return filter_; }
    WrappedText* errorLine() const { return error_; }
    QStackedWidget* body() const { return body_; }
    // The rectangles of a row and of its more button, in the list's viewport.
    QRect rowRect(int row) const;
    QRect moreRect(int row) const;
    // Opens the chat's actions at its row's more button (also the context-menu key, Shift+F10
    // and a right click on the row).
    void openActions(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* header(bool persistent);
    QWidget* emptyState();
    void render();
    void tapRow(const QPoint& position);
    // A tap or Enter on a row: the chat, or the chat at its match.
    void chooseRow(const QModelIndex& index);
    void openActionsAt(const QModelIndex& index);
    void act(qint64 topicId, TopicAction action);
    void askTitle(qint64 topicId);

    std::unique_ptr<TopicScreenState> state_;
    QWidget* header_;
    IosTextField* search_;
    WrappedText* error_;
    QWidget* filter_;
    ElidedText* filterText_;
    QStackedWidget* body_;
    IosActivityIndicator* spinner_;
    QWidget* listPage_;
    QListView* list_;
    WrappedText* footnote_;
    QWidget* empty_;
    KitGlyph* emptyIcon_;
    WrappedText* emptyText_;
    // The popup menu's anchor, moved over the more button that opened it.
    QWidget* moreAnchor_;
};
