// The speech service editor page: the dialect, name, base URL and key source (with the key
// field for a key of its own), the key links, the model and voice ids with their pickers, and the
// delete. It is built once and brought up to date from its controller; a change of the base URL
// rebuilds only the key links.
#pragma once

#include "ui/AppRoutes.h"
#include "voice/widgets/VoicePageParts.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <variant>

class ElidedText;
class IosActionButton;
class IosActivityIndicator;
class IosNavButton;
class IosRow;
class IosSection;
class IosTextField;
class PageHost;
class QVBoxLayout;

class VoiceServiceEditor final : public QWidget {
    Q_OBJECT
public:
    VoiceServiceEditor(VoicePageParts parts, std::optional<VoiceProviderConfig> config,
                       QWidget* parent = nullptr);
    ~VoiceServiceEditor() override;

    VoiceServiceEditorState& state() const { return *state_; }
    IosNavButton* saveButton() const { return saveButton_; }
    IosSection* serviceSection() const { return serviceSection_; }
    IosRow* protocolRow() const { return protocolRow_; }
    IosTextField* nameField() const { return nameField_; }
    IosTextField* urlField() const { return urlField_; }
    IosRow* keySourceRow() const { return keySourceRow_; }
    ElidedText* keySourceValue() const { return keySourceValue_; }
    // Shown only with a key of the service's own.
    IosTextField* keyField() const { return keyField_; }
    IosNavButton* scanButton() const { return scanButton_; }
    // The key links as last built.
    IosSection* helpSection() const { return helpSection_; }
    IosSection* modelsSection() const { return modelsSection_; }
    IosTextField* idField(VoiceCatalogKind kind) const { return idFields_.at(kind); }
    IosActionButton* chooseButton(VoiceCatalogKind kind) const { return chooseButtons_.at(kind); }
    // None while adding.
    IosRow* deleteRow() const { return deleteRow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* appBar();
    // A labelled field; with onPick a choose button at its end (set into choose), with secret
    // the scan button (where scanning exists) and the eye.
    QWidget* field(const QString& labelKey, IosTextField*& made,
                   void (VoiceServiceEditorState::*set)(const QString&),
                   std::function<void()> onPick, bool secret, IosActionButton** choose = nullptr);
    void addServiceSection(QVBoxLayout* column);
    void addModelsSection(QVBoxLayout* column);
    void rebuildHelp();
    // Runs a command of the controller as detached work.
    std::function<void()> command(const char* operation,
                                  std::function<QCoro::Task<>(VoiceServiceEditorState&)> action);
    void refresh();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<VoiceServiceEditorState> state_;
    Clipboard& clipboard_;
    IosNavButton* saveButton_ = nullptr;
    IosActivityIndicator* saveSpinner_ = nullptr;
    IosSection* serviceSection_ = nullptr;
    IosRow* protocolRow_ = nullptr;
    ElidedText* protocolValue_ = nullptr;
    IosTextField* nameField_ = nullptr;
    IosTextField* urlField_ = nullptr;
    IosRow* keySourceRow_ = nullptr;
    ElidedText* keySourceValue_ = nullptr;
    IosTextField* keyField_ = nullptr;
    QWidget* keySlot_ = nullptr;
    IosNavButton* scanButton_ = nullptr;
    QWidget* helpSlot_ = nullptr;
    IosSection* helpSection_ = nullptr;
    IosSection* modelsSection_ = nullptr;
    std::map<VoiceCatalogKind, IosTextField*> idFields_;
    std::map<VoiceCatalogKind, QWidget*> idSlots_;
    std::map<VoiceCatalogKind, IosActionButton*> chooseButtons_;
    IosRow* deleteRow_ = nullptr;
};

AppPageRoute<std::monostate> voiceServiceEditorRoute(VoicePageParts parts,
                                                     std::optional<VoiceProviderConfig> config);
