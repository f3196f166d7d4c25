// The prompt editor page: for a per-model prompt the service row and the model id field, then
// the prompt's text area, and the save button below the scrolling part. Its controller does
// the work.
#pragma once

#include "core/PageRequests.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>

class IosNavButton;
class IosPrimaryButton;
class IosRow;
class IosTextArea;
class IosTextField;
class PageHost;
class PromptEditorState;

class PromptEditor final : public QWidget {
    Q_OBJECT
public:
    PromptEditor(PromptEditorRequest request, SettingsPageParts parts, QWidget* parent = nullptr);
    ~PromptEditor() override;

    PromptEditorState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    // Only for a per-model prompt.
    IosRow* serviceRow() const { return serviceRow_; }
    IosTextField* modelField() const { return modelField_; }
    // Only when a stored prompt is edited.
    IosNavButton* deleteButton() const { return deleteButton_; }
    IosTextArea* promptArea() const { return promptArea_; }
    IosPrimaryButton* saveButton() const { return saveButton_; }

private:
    QWidget* appliesSection();
    QWidget* promptSection();
    void showService();
    void showSaving();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<PromptEditorState> state_;
    SettingsPageFrame* frame_;
    QWidget* serviceSlot_ = nullptr;
    IosRow* serviceRow_ = nullptr;
    IosTextField* modelField_ = nullptr;
    IosNavButton* deleteButton_ = nullptr;
    IosTextArea* promptArea_ = nullptr;
    IosPrimaryButton* saveButton_;
};

AppPageRoute<bool> promptEditorRoute(PromptEditorRequest request, SettingsPageParts parts);
