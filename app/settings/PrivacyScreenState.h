// The data and privacy page's controller: clearing all local data when neither a reply nor an
// agent run is in progress, the diagnostics consent on phones and the privacy policy's link.
#pragma once

#include "core/Generation.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class ChatStore;
class PageHost;
class UmengDiagnostics;

struct PrivacyFields final {
    bool clearing = false;
    std::optional<QString> errorText; // a key
};

class PrivacyScreenState final : public QObject {
    Q_OBJECT
public:
    // store, diagnostics and host must outlive the controller; canClearData is required.
    PrivacyScreenState(ChatStore& store, UmengDiagnostics& diagnostics, PageHost& host,
                       std::function<bool()> canClearData, QObject* parent = nullptr);

    const PrivacyFields& fields() const { return fields_; }

    // The policy's address.
    static QString policyUrl();

    // Asks, then deletes every chat, setting, key and attachment and closes the page with true;
    // refused while a reply or an agent run is in progress, before and after the question.
    QCoro::Task<> clear();
    // Stores the diagnostics consent and switches the reports to it.
    QCoro::Task<> chooseDiagnostics(bool value);
    // Opens the policy in the browser; a browser that refuses is not reported.
    void openPolicy();
    void back();

signals:
    void changed();

private:
    // Sets the refusal when clearing is not allowed now; answers whether it is.
    bool mayClear();

    ChatStore& store_;
    UmengDiagnostics& diagnostics_;
    PageHost& host_;
    std::function<bool()> canClearData_;
    PrivacyFields fields_;
    Generation generation_;
};
