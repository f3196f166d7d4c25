// The page that saves an agent result as a project note: the project row, the title and body
// fields, the error and the save button. Its controller does the work.
#pragma once

#include "agent/AgentStore.h"
#include "core/PageRequests.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <variant>

class AgentNoteEditorState;
class ElidedText;
class IosPrimaryButton;
class IosTextArea;
class IosTextField;
class PageHost;
class WrappedText;

// What the editor works with; host makes the page's host once the page exists.
struct AgentNoteEditorParts {
    AgentStore agents;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

class AgentNoteEditor final : public QWidget {
    Q_OBJECT
public:
    AgentNoteEditor(AgentNoteEditorRequest request, AgentNoteEditorParts parts,
                    QWidget* parent = nullptr);
    ~AgentNoteEditor() override;

    AgentNoteEditorState& state() const { return *state_; }
    ElidedText* projectValue() const { return projectValue_; }
    IosTextField* titleField() const { return title_; }
    IosTextArea* bodyField() const { return body_; }
    WrappedText* errorText() const { return error_; }
    IosPrimaryButton* saveButton() const { return save_; }

private:
    void showState();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AgentNoteEditorState> state_;
    ElidedText* projectValue_;
    IosTextField* title_;
    IosTextArea* body_;
    WrappedText* error_;
    IosPrimaryButton* save_;
};

AppPageRoute<std::monostate> agentNoteEditorRoute(AgentNoteEditorRequest request,
                                                  AgentNoteEditorParts parts);
