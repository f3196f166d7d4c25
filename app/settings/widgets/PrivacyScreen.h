// The data and privacy page: where each kind of data is kept and sent, the way to delete chats
// one by one, the diagnostics consent on phones, the full policy and clearing all local data.
// Its controller does the work.
#pragma once

#include "core/PageRequests.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QList>
#include <QWidget>

#include <memory>

class IosRow;
class IosSection;
class IosSwitch;
class PrivacyRow;
class PrivacyScreenState;
class UmengDiagnostics;
class WrappedText;

class PrivacyScreen final : public QWidget {
    Q_OBJECT
public:
    // diagnostics must outlive the page.
    PrivacyScreen(SettingsPageParts parts, UmengDiagnostics& diagnostics, PrivacyRequest request,
                  QWidget* parent = nullptr);
    ~PrivacyScreen() override;

    PrivacyScreenState& state() const { return *state_; }
    const QList<PrivacyRow*>& storageRows() const { return storage_; }
    // The parts as last built; the switch is null where diagnostics are not supported and the
    // error null while none is set.
    IosSection* linksSection() const { return links_; }
    IosSwitch* diagnosticsSwitch() const { return diagnosticsSwitch_; }
    IosRow* policyRow() const { return policy_; }
    IosRow* clearRow() const { return clear_; }
    WrappedText* errorText() const { return error_; }

private:
    // Rebuilds what follows the state: the switch, the clear row and the error.
    void rebuild();
    IosSection* buildStorageSection();
    IosSection* buildLinksSection();
    IosSection* buildClearSection();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<PrivacyScreenState> state_;
    UmengDiagnostics& diagnostics_;
    QList<PrivacyRow*> storage_;
    QWidget* slot_;
    IosSection* links_ = nullptr;
    IosSwitch* diagnosticsSwitch_ = nullptr;
    IosRow* policy_ = nullptr;
    IosRow* clear_ = nullptr;
    WrappedText* error_ = nullptr;
};

AppPageRoute<bool> privacyRoute(SettingsPageParts parts, UmengDiagnostics& diagnostics,
                                PrivacyRequest request);
