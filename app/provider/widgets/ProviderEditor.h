// The model service editor page: a form or the service as JSON, the key help, the model list
// row and the save button. Its controller does the work; the page shows its state and forwards
// every edit and tap.
#pragma once

#include "core/PageRequests.h"
#include "provider/ProviderEditorState.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatStore;
class Clipboard;
class Clock;
class IosPrimaryButton;
class IosRow;
class IosSection;
class IosSegmentedControl;
class IosTextArea;
class IosTextField;
class ElidedText;
class PageHost;
class QVBoxLayout;

// What the page is built from; host makes the page's host for the page once it exists.
struct ProviderEditorParts {
    ChatStore& store;
    Clipboard& clipboard;
    Clock& clock;
    ModelClientFactory clients;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

class ProviderEditor final : public QWidget {
    Q_OBJECT
public:
    ProviderEditor(ProviderEditorRequest input, ProviderEditorParts parts,
                   QWidget* parent = nullptr);
    ~ProviderEditor() override;

    // The page for a preset, a stored service, or neither; it answers true after a save.
    static AppPageRoute<bool> route(std::optional<ProviderPreset> preset,
                                    std::optional<ProviderConfig> config,
                                    ProviderEditorParts parts);

    ProviderEditorState& state() const { return *state_; }
    IosSegmentedControl* modeSwitch() const { return modeSwitch_; }
    IosSection* formSection() const { return formSection_; }
    IosSection* jsonSection() const { return jsonSection_; }
    IosTextField* nameField() const { return nameField_; }
    IosRow* protocolRow() const { return protocolRow_; }
    ElidedText* protocolValue() const { return protocolValue_; }
    IosTextField* baseUrlField() const { return baseUrlField_; }
    IosTextField* modelField() const { return modelField_; }
    IosTextField* keyField() const { return keyField_; }
    // Only where the platform scans QR codes.
    QWidget* keyScanButton() const { return keyScanButton_; }
    IosTextArea* jsonArea() const { return jsonArea_; }
    IosRow* jsonScanRow() const { return jsonScanRow_; }
    IosSection* helpSection() const { return helpSection_; }
    IosRow* modelsRow() const { return modelsRow_; }
    IosPrimaryButton* saveButton() const { return saveButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildForm(bool editing);
    QWidget* buildJson();
    QWidget* buildModels();
    // The field on one of the state's texts: label above, one line, nothing corrected.
    IosTextField* editorField(const QString& text, void (ProviderEditorState::*set)(const QString&),
                              const QString& label, const QString& placeholder, bool secret);
    void showState();
    void showHelp();
    void run(const char* operation, QCoro::Task<> (ProviderEditorState::*command)());

    ProviderEditorParts parts_;
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ProviderEditorState> state_;
    IosSegmentedControl* modeSwitch_ = nullptr;
    IosSection* formSection_ = nullptr;
    IosSection* jsonSection_ = nullptr;
    IosTextField* nameField_ = nullptr;
    IosRow* protocolRow_ = nullptr;
    ElidedText* protocolValue_ = nullptr;
    IosTextField* baseUrlField_ = nullptr;
    IosTextField* modelField_ = nullptr;
    IosTextField* keyField_ = nullptr;
    QWidget* keyScanButton_ = nullptr;
    IosTextArea* jsonArea_ = nullptr;
    IosRow* jsonScanRow_ = nullptr;
    QVBoxLayout* helpSlot_ = nullptr;
    IosSection* helpSection_ = nullptr;
    // What the key help was built from: none before the first build.
    std::optional<std::pair<std::optional<QString>, bool>> helpShown_;
    IosRow* modelsRow_ = nullptr;
    IosPrimaryButton* saveButton_ = nullptr;
};
