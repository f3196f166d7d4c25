// The context window page's controller: the window in force for chats or for the agent, read
// from the preferences every time, and the choice of another one.
#pragma once

#include "core/Generation.h"

#include <QObject>

#include <QCoroTask>

class AppPreferences;
class PageHost;

class ChatContextScreenState final : public QObject {
    Q_OBJECT
public:
    // preferences and host must outlive the controller.
    ChatContextScreenState(bool forAgent, AppPreferences& preferences, PageHost& host,
                           QObject* parent = nullptr);

    bool forAgent() const { return forAgent_; }
    bool saving() const { return saving_; }
    // The window of the preference this page sets.
    int currentWindow() const;

    // Ignored while a choice is being written; a failed write is told in an alert and the
    // preference keeps its value.
    QCoro::Task<> select(int window);
    void back();

signals:
    void savingChanged();

private:
    void setSaving(bool saving);

    const bool forAgent_;
    AppPreferences& preferences_;
    PageHost& host_;
    bool saving_ = false;
    Generation generation_;
};
