// The memory editor's controller: the typed profile and its save. The store trims and cuts the
// text; the editor itself sets no limit.
#pragma once

#include "core/Generation.h"
#include "core/PageHost.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

class ChatStore;

class MemoryEditorState final : public QObject {
    Q_OBJECT
public:
    // store and host must outlive the controller.
    MemoryEditorState(QString profile, ChatStore& store, PageHost& host, QObject* parent = nullptr);

    const QString& profile() const { return profile_; }
    void setProfile(const QString& profile) { profile_ = profile; }
    bool saving() const { return saving_; }

    // Ignored while saving; closes once stored. A failure is told in an alert and the typed
    // text stays.
    QCoro::Task<> save();
    // Closes without saving.
    void back();

signals:
    void savingChanged();

private:
    void setSaving(bool saving);

    ChatStore& store_;
    PageHost& host_;
    QString profile_;
    bool saving_ = false;
    Generation generation_;
};
