// The model settings hub's controller: each of its rows opens one page and waits for it.
#pragma once

#include <QCoroTask>

class PageHost;

class ModelSettingsScreenState final {
public:
    // host must outlive the controller.
    explicit ModelSettingsScreenState(PageHost& host)
        : host_(host) {}

    QCoro::Task<> openMemory();
    // Whether a service changed does not matter here.
    QCoro::Task<> openServices();
    QCoro::Task<> openPrompts();
    // The chats' window, not the agent's.
    QCoro::Task<> openContext();
    void back();

private:
    PageHost& host_;
};
