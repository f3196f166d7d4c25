// The context window page: one row per window, the one in force with a check mark that moves
// whenever the preferences change, and how the budget is met. Its controller does the work.
#pragma once

#include "ui/AppRoutes.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>

class AppPreferences;
class ChatContextScreenState;
class IosRow;
class KitGlyph;
class PageHost;

// What the page is built from; host makes the page's host for the page once it exists.
struct ChatContextPageParts {
    AppPreferences& preferences;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

class ChatContextScreen final : public QWidget {
    Q_OBJECT
public:
    ChatContextScreen(bool forAgent, ChatContextPageParts parts, QWidget* parent = nullptr);
    ~ChatContextScreen() override;

    ChatContextScreenState& state() const { return *state_; }
    // One per window, smallest first.
    const QList<IosRow*>& windowRows() const { return windowRows_; }
    // The check mark of each window row, in the same order.
    const QList<KitGlyph*>& checkMarks() const { return checkMarks_; }
    IosRow* strategyRow() const { return strategyRow_; }

private:
    // The check mark where the preference stands. The rows stay as they are while a choice is
    // written: the controller ignores their clicks meanwhile, and nothing flickers.
    void showState();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ChatContextScreenState> state_;
    QList<IosRow*> windowRows_;
    QList<KitGlyph*> checkMarks_;
    IosRow* strategyRow_;
};

AppPageRoute<std::monostate> chatContextRoute(bool forAgent, ChatContextPageParts parts);
