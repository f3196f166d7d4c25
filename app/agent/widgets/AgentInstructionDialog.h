// The popup that asks for an instruction to add to an agent task: a focused text area and the
// actions Cancel and the one that adds it and resumes. It closes with the trimmed text, or with
// none on Cancel.
#pragma once

#include <QWidget>

class IosActionButton;
class IosTextArea;

namespace IosStyle::agentInstruction {
inline constexpr int minLines = 3;
inline constexpr int maxLines = 6;
// The same unit and limit the store counts for one instruction.
inline constexpr qsizetype maxUnits = 4000;
inline constexpr int width = 340;
} // namespace IosStyle::agentInstruction

class AgentInstructionDialog final : public QWidget {
    Q_OBJECT
public:
    explicit AgentInstructionDialog(QWidget* parent = nullptr);

    IosTextArea* field() const { return field_; }
    IosActionButton* confirmButton() const { return confirm_; }
    IosActionButton* cancelButton() const { return cancel_; }

    // Closes with the trimmed text; nothing while it is blank.
    void confirm();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IosTextArea* field_;
    IosActionButton* cancel_;
    IosActionButton* confirm_;
};
