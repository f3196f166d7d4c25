// The project editor page: the name, instructions and memory fields, the knowledge documents
// with import and note rows, and deleting the project. While an operation runs the body takes
// no input and a spinner shows.
#pragma once

#include "core/ChatProject.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class IosActionButton;
class IosActivityIndicator;
class IosSection;
class IosTextArea;
class IosTextField;
class PageHost;
class QVBoxLayout;
class ProjectScreenState;
class WrappedText;
struct ProjectPagesParts;

class ProjectScreen final : public QWidget {
    Q_OBJECT
public:
    ProjectScreen(const ProjectPagesParts& parts, std::optional<ChatProject> project,
                  QWidget* parent = nullptr);
    ~ProjectScreen() override;

    ProjectScreenState& state() const { return *state_; }
    IosTextField* nameField() const { return name_; }
    IosTextArea* instructionsField() const { return instructions_; }
    IosTextArea* memoryField() const { return memory_; }
    IosActionButton* saveButton() const { return save_; }
    QWidget* bodyWidget() const { return body_; }
    IosSection* documentsSection() const { return documents_; }
    QWidget* deleteSection() const { return deleteSection_; }
    WrappedText* errorLine() const { return error_; }
    IosActivityIndicator* spinner() const { return spinner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void renderDocuments();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ProjectScreenState> state_;
    IosActionButton* save_;
    QWidget* body_;
    IosActivityIndicator* spinner_;
    WrappedText* error_;
    IosTextField* name_;
    IosTextArea* instructions_;
    IosTextArea* memory_;
    QVBoxLayout* column_;
    IosSection* documents_;
    std::optional<std::vector<KnowledgeDocument>> shownDocuments_;
    QWidget* deleteSection_;
};
