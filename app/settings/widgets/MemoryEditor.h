// The memory profile's editor: a text area for the profile and the save button below the
// scrolling part. Its controller does the work.
#pragma once

#include "core/PageRequests.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <variant>

class IosPrimaryButton;
class IosTextArea;
class MemoryEditorState;
class PageHost;

class MemoryEditor final : public QWidget {
    Q_OBJECT
public:
    MemoryEditor(MemoryEditorRequest request, SettingsPageParts parts, QWidget* parent = nullptr);
    ~MemoryEditor() override;

    MemoryEditorState& state() const { return *state_; }
    IosTextArea* profileArea() const { return profileArea_; }
    IosPrimaryButton* saveButton() const { return saveButton_; }

private:
    void showSaving();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<MemoryEditorState> state_;
    IosTextArea* profileArea_;
    IosPrimaryButton* saveButton_;
};

AppPageRoute<std::monostate> memoryEditorRoute(MemoryEditorRequest request,
                                               SettingsPageParts parts);
