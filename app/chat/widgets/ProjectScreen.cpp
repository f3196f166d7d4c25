/*
 * Builds the project editor once and then keeps it in step with a ProjectScreenState. Edits flow
 * from the fields into the state's setters, and the buttons and rows call its operations; its
 * changed signal comes back to render(). Only the status widgets and the document section are
 * updated there, while the text fields are filled once in the constructor. The document section is
 * replaced as a whole, and only when the documents differ from those last shown.
 */
#include "chat/widgets/ProjectScreen.h"

#include "chat/ProjectScreenState.h"
#include "chat/widgets/ProjectPages.h"
#include "core/PageHost.h"
#include "core/ProjectKnowledge.h"
#include "i18n/I18n.h"
#include "ui/InputLimits.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitGlyph.h"
#include "ui/KitIcons.h"

#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

namespace projectStyle = IosStyle::projectPage;

// Makes a tappable row with a glyph in front. The role always colours the glyph, but the title
// takes it only when it is the destructive one, so ordinary action rows keep the normal text
// colour.
IosRow* actionRow(const QString& title, KitIcons::Glyph glyph, std::function<void()> onTap,
                  PaletteRole role = &IosPalette::blue) {
    IosRowOptions row;
    row.title = title;
    row.leading = new KitGlyph(glyph, IosStyle::row::leadingBox - 6, role);
    row.onTap = std::move(onTap);
    auto* widget = new IosRow(std::move(row));
    if (role == &IosPalette::destructive) {
        widget->titleText()->setRole(role);
    }
    return widget;
}

} // namespace

// The host is made first because the state takes a reference to it; this relies on host_ being
// declared before state_ in the class. The same order makes the state go before the host on
// destruction.
ProjectScreen::ProjectScreen(const ProjectPagesParts& parts, std::optional<ChatProject> project,
                             QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<ProjectScreenState>(parts.store, *host_, parts.files,
                                                  std::move(project))) {
    setObjectName(QStringLiteral("project"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    save_ =
        new IosActionButton(QStringLiteral("i18n.save"), projectStyle::barAction, &IosPalette::blue,
                            projectStyle::barActionHeight, [this] { state_->save(); });
    outer->addWidget(iosAppBar(
        {.title = QStringLiteral("i18n.project_space"), .actions = {save_}, .leading = back},
        this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    body_ = new QWidget;
    body_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(projectStyle::margin, projectStyle::margin, projectStyle::margin,
                               projectStyle::margin);
    spinner_ = new IosActivityIndicator(projectStyle::spinnerSize, body_);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    error_ = new WrappedText({}, projectStyle::line, &IosPalette::destructive, 0, false, body_);
    column->addWidget(error_);

    const ProjectScreenFields& fields = state_->fields();
    auto* nameSection = new IosSection(QStringLiteral("i18n.project_name"));
    name_ = new IosTextField({.placeholder = QStringLiteral("i18n.project_name")});
    // The text and the limit are set before the signal is connected, so filling in the stored name
    // is not reported to the state as an edit.
    name_->setText(fields.name);
    limitLineInput(name_->edit(), projectLimits::nameUnits);
    connect(name_, &IosTextField::textChanged, this,
            [this](const QString& text) { state_->setName(text); });
    nameSection->addChild(name_);
    column->addWidget(nameSection);

    // Builds one multi-line section and ties it to the setter given as a member pointer. The text
    // is read from the field inside the handler. As with the name, connecting comes last, so the
    // initial text does not reach the setter.
    const auto area = [this, column](const QString& header, const QString& footer,
                                     const QString& text, qsizetype limit,
                                     void (ProjectScreenState::*set)(const QString&)) {
        auto* section = new IosSection(header, footer);
        auto* field = new IosTextArea({.lines = projectStyle::instructionLines, .grows = true});
        field->setText(text);
        limitTextInput(field->edit(), limit);
        connect(field, &IosTextArea::textChanged, this,
                [this, field, set] { (state_.get()->*set)(field->text()); });
        section->addChild(field);
        column->addWidget(section);
        return field;
    };
    instructions_ = area(QStringLiteral("i18n.project_instructions"),
                         QStringLiteral("i18n.project_instructions_detail"), fields.instructions,
                         projectLimits::instructionsUnits, &ProjectScreenState::setInstructions);
    memory_ =
        area(QStringLiteral("i18n.project_memory"), QStringLiteral("i18n.project_memory_detail"),
             fields.memory, projectLimits::memoryUnits, &ProjectScreenState::setMemory);

    // renderDocuments() looks up the old section's place in this column, so both column_ and a
    // placeholder section must be set before its first call.
    column_ = column;
    documents_ = new IosSection;
    column->addWidget(documents_);
    // This call always builds, because nothing has been shown yet. The one made through render()
    // below then finds the same documents and returns at once.
    renderDocuments();

    auto* deleteSection = new IosSection;
    deleteSection->addChild(actionRow(
        QStringLiteral("i18n.delete_project"), KitIcons::Glyph::trash,
        [this] { state_->deleteProject(); }, &IosPalette::destructive));
    deleteSection_ = deleteSection;
    column->addWidget(deleteSection_);
    column->addStretch(1);
    scroll->setWidget(body_);
    outer->addWidget(scroll, 1);

    // Connected and rendered before start(), so that a change reported while starting already
    // finds a complete page and is not missed.
    connect(state_.get(), &ProjectScreenState::changed, this, &ProjectScreen::render);
    render();
    state_->start();
}

// Defined here, where PageHost and ProjectScreenState are complete types; the header only declares
// them, and unique_ptr needs the full type to delete its object.
ProjectScreen::~ProjectScreen() = default;

// Leaves the text fields alone, so a change reported by the state does not overwrite what the user
// is typing or move the cursor.
void ProjectScreen::render() {
    const ProjectScreenFields& fields = state_->fields();
    // The save button sits in the app bar, outside the body, so disabling the body does not cover
    // it. The back button is not disabled and still works during an operation.
    save_->setEnabled(!fields.busy);
    body_->setEnabled(!fields.busy);
    spinner_->setVisible(fields.busy);
    error_->setKey(fields.error.value_or(QString()));
    error_->setVisible(fields.error.has_value());
    // A project without an id has nothing to delete yet, so the section is hidden until there is
    // one.
    deleteSection_->setVisible(fields.projectId.has_value());
    renderDocuments();
}

void ProjectScreen::renderDocuments() {
    const std::vector<KnowledgeDocument>& documents = state_->fields().documents;
    // The optional tells "nothing built yet" from "built with no documents": an empty list must
    // still produce a section once, because it carries the import and note rows.
    if (shownDocuments_ && *shownDocuments_ == documents) {
        return;
    }
    shownDocuments_ = documents;
    // Built anew, so that the document rows and the two action rows share one box.
    auto* section = new IosSection(QStringLiteral("i18n.knowledge_base"),
                                   QStringLiteral("i18n.knowledge_detail"));
    for (const KnowledgeDocument& document : documents) {
        IosRowOptions row;
        row.title = document.name;
        row.subtitle =
            F(QStringLiteral("i18n.knowledge_characters"), {QString::number(document.characters)});
        row.leading = new KitGlyph(KitIcons::Glyph::document, IosStyle::row::leadingBox - 6,
                                   &IosPalette::blue);
        row.chevron = true;
        // Captures a copy of the document, since the reference points into the state's list, which
        // may be replaced while the row still exists.
        row.onTap = [this, document] { state_->openDocument(document); };
        section->addChild(new IosRow(std::move(row)));
    }
    section->addChild(actionRow(QStringLiteral("i18n.knowledge_import"), KitIcons::Glyph::download,
                                [this] { state_->importFile(); }));
    section->addChild(actionRow(QStringLiteral("i18n.knowledge_note"), KitIcons::Glyph::edit,
                                [this] { state_->writeNote(); }));
    // The index is read while the old section is still in the layout, so the new one lands in the
    // same place between the memory and delete sections.
    const int at = column_->indexOf(documents_);
    // The old section is deleted later, not at once, because the change may come from a tap on one
    // of its own rows, whose handler is still running. Hiding it keeps both sections from showing
    // together until then.
    documents_->hide();
    documents_->deleteLater();
    documents_ = section;
    column_->insertWidget(at, documents_);
}

void ProjectScreen::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}
