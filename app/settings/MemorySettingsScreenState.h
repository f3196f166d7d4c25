// The memory page's controller: whether memory is on, whether chats use it by default and the
// profile, read together; the two switches, the editor and clearing the profile. It shows no
// failure: a failed read or write ends its operation and the fields keep their values.
#pragma once

#include "core/Generation.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

class ChatStore;
class PageHost;

struct MemorySettingsFields final {
    bool loaded = false;
    bool memoryEnabled = false;
    bool defaultForChats = false;
    QString profile;
};

class MemorySettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // store and host must outlive the controller.
    MemorySettingsScreenState(ChatStore& store, PageHost& host, QObject* parent = nullptr);

    const MemorySettingsFields& fields() const { return fields_; }

    // Reads the three values; loaded is set after a failure too, so the page is usable.
    QCoro::Task<> load();
    // Writes the switch, then reads the default again: while it is not stored it follows memory.
    QCoro::Task<> setMemoryEnabled(bool value);
    // Only while memory is on.
    QCoro::Task<> setDefaultForChats(bool value);
    // Opens the editor on the stored profile and reads everything again once it has closed.
    QCoro::Task<> editMemory();
    // Asks first; on yes stores an empty profile and reads everything again.
    QCoro::Task<> clearMemory();
    void back();

signals:
    // Any field may differ, or a switch must show its field again after a failed write.
    void changed();

private:
    ChatStore& store_;
    PageHost& host_;
    MemorySettingsFields fields_;
    Generation generation_;
};
