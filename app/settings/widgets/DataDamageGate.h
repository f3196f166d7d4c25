// Shows the application until the store finds its file damaged, and from then on, in its place,
// a screen that says the chat data is damaged, names the copy kept aside and offers to start
// with an empty store (the damaged file is moved aside, never deleted).
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ChatStore;
class IosPrimaryButton;
class QStackedLayout;
class WrappedText;

class DataDamageGate final : public QWidget {
    Q_OBJECT
public:
    // Builds the application's view; called again after a start with an empty store.
    using Build = std::function<QWidget*()>;

    // store must outlive the gate.
    DataDamageGate(ChatStore& store, Build build, QWidget* parent = nullptr);

    bool showingDamage() const;
    WrappedText* titleText() const { return title_; }
    WrappedText* bodyText() const { return body_; }
    WrappedText* failureText() const { return failure_; }
    IosPrimaryButton* startEmptyButton() const { return startEmpty_; }

    // Moves the damaged file aside and builds the application again over an empty store.
    void startEmpty();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* damageScreen();
    void showDamage();
    void showHome();

    ChatStore& store_;
    Build build_;
    QStackedLayout* stack_;
    QPointer<QWidget> home_;
    WrappedText* title_;
    WrappedText* body_;
    WrappedText* failure_;
    IosPrimaryButton* startEmpty_;
};
