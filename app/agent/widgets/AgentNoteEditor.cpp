/*
 * Ties the fields of a note page to its controller in both directions. Edits go to the controller
 * through setTitle and setBody; its changed signal comes back to showState, which sets the
 * project, the error and what is enabled, but never the fields' text. Picking a project, saving
 * and the initial start are launched tasks of the controller. The constructor fills the fields
 * first, then connects changed, shows the state once and starts the controller last.
 */
#include "agent/widgets/AgentNoteEditor.h"

#include "agent/AgentNoteEditorState.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/HostTextShown.h"
#include "ui/InputLimits.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr qsizetype noteTitleUnits = 255;
constexpr qsizetype noteBodyUnits = 200000;

} // namespace

// The controller is built on *host_, so host_ has to be declared before state_ in the class:
// members are made in that order, whatever this list says.
AgentNoteEditor::AgentNoteEditor(AgentNoteEditorRequest request, AgentNoteEditorParts parts,
                                 QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<AgentNoteEditorState>(std::move(request), parts.agents, *host_)) {
    namespace style = IosStyle::agentResult;
    setObjectName(QStringLiteral("agent-note-editor"));
    // The callbacks below keep this bare pointer; state_ is set once and let go only in the
    // destructor.
    AgentNoteEditorState* state = state_.get();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.agent_save_note"), [state] { state->back(); }, {}, this);
    outer->addWidget(frame);

    auto* section = new IosSection(QStringLiteral("i18n.agent_note_detail"));
    projectValue_ = rowValue(QStringLiteral("i18n.agent_select_project"));
    section->addChild(new IosRow({.title = QStringLiteral("i18n.projects"),
                                  .trailing = projectValue_,
                                  .onTap =
                                      [state] {
                                          launch(logAgent, "agent note project pick",
                                                 [state] { return state->pickProject(); });
                                      },
                                  .chevron = true}));
    frame->add(section);

    title_ = new IosTextField({.placeholder = QStringLiteral("i18n.agent_note_title")});
    // The limit is set before the text, so that it also holds for the title that comes with the
    // request.
    limitLineInput(title_->edit(), noteTitleUnits);
    title_->setText(state->title());
    // The field may have cut it; the controller holds what the field shows.
    state->setTitle(title_->text());
    // Connected after the fill, so the first title reaches the controller through the read-back
    // above and later ones through this signal.
    connect(title_, &IosTextField::textChanged, this,
            [state](const QString& text) { state->setTitle(text); });
    auto* fields = new QWidget;
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(0, style::gap, 0, 0);
    column->setSpacing(style::gap);
    column->addWidget(title_);

    body_ = new IosTextArea({.lines = style::noteLines});
    limitTextInput(body_->edit(), noteBodyUnits);
    body_->setText(state->body());
    // Read back like the title, so that a save takes the body that the field shows.
    state->setBody(body_->text());
    connect(body_, &IosTextArea::textChanged, this, [this] { state_->setBody(body_->text()); });
    column->addWidget(body_);

    error_ = new WrappedText({}, style::error, &IosPalette::destructive, 0, false, this);
    column->addWidget(error_);
    frame->add(fields);

    save_ = new IosPrimaryButton(QStringLiteral("i18n.save"), [state] {
        launch(logAgent, "agent note save", [state] { return state->save(); });
    });
    frame->setBottom(save_);

    // Connected only once the widgets exist: showState uses five pointers that have no value
    // before the constructor sets them, so an earlier change signal must not reach it.
    connect(state, &AgentNoteEditorState::changed, this, &AgentNoteEditor::showState);
    showState();
    // Last, so that whatever the start changes finds the page ready to show it.
    launch(logAgent, "agent note start", [state] { return state->start(); });
}

// The controller goes before the host it uses.
AgentNoteEditor::~AgentNoteEditor() {
    state_.reset();
}

void AgentNoteEditor::showState() {
    const AgentNoteEditorState& state = *state_;
    // Until a project is chosen the row shows the prompt to select one.
    projectValue_->setKey(
        state.projectName().value_or(QStringLiteral("i18n.agent_select_project")));
    error_->setKey(state.error() ? keyOrText(*state.error()) : QString());
    // Hidden without an error, so that the empty line takes no room in the column.
    error_->setVisible(state.error().has_value());
    // The fields are locked while a save runs, so the text cannot change under it. The save button
    // follows canSave alone.
    title_->setEnabled(!state.saving());
    body_->setEnabled(!state.saving());
    save_->setEnabled(state.canSave());
}

AppPageRoute<std::monostate> agentNoteEditorRoute(AgentNoteEditorRequest request,
                                                  AgentNoteEditorParts parts) {
    // The page is made only when the route calls this; it gets copies, so the kept request stays
    // whole.
    return appPageRoute<std::monostate>(
        [request = std::move(request), parts] { return new AgentNoteEditor(request, parts); });
}
