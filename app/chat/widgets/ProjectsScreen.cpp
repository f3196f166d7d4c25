/*
 * Shows the projects as rows under an optional group of general entries, for choosing one or
 * opening its editor. The frame and the scroll area are built once, while the column inside is
 * emptied and refilled whenever ProjectsScreenState reports a change. Taps are passed to the state
 * as choose() or edit(), and the screen keeps no copy of the list outside its rows.
 */
#include "chat/widgets/ProjectsScreen.h"

#include "chat/ProjectsScreenState.h"
#include "core/PageHost.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitGlyph.h"
#include "ui/KitIcons.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

// The state takes a reference to the host, so host_ has to be initialised before state_, which
// follows from their declaration order and not from the order written here.
ProjectsScreen::ProjectsScreen(ChatStore& store, const PageHostFactory& host, bool pickOnly,
                               bool showUngrouped, QWidget* parent)
    : QWidget(parent)
    , host_(host(this))
    , state_(std::make_unique<ProjectsScreenState>(store, *host_, pickOnly, showUngrouped)) {
    setObjectName(QStringLiteral("projects"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    auto* add = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::plus), [this] { state_->edit(std::nullopt); },
        QStringLiteral("i18n.new_project"));
    outer->addWidget(iosAppBar(
        {.title = QStringLiteral("i18n.projects"), .actions = {add}, .leading = back}, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(IosStyle::projectPage::margin, 0, IosStyle::projectPage::margin,
                                IosStyle::projectPage::margin);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // The first render shows what the state holds before it starts; with the signal already
    // connected, later changes redraw the list.
    connect(state_.get(), &ProjectsScreenState::changed, this, &ProjectsScreen::render);
    render();
    state_->start();
}

ProjectsScreen::~ProjectsScreen() = default;

// Clears the column from the front until takeAt() returns null, then builds it again. Taking an
// item out of a layout passes ownership of the item, but not of its widget, to the caller, so the
// two are freed separately; a stretch has no widget. The widgets are deleted later because the
// rebuild may be started by a tap on one of them.
void ProjectsScreen::render() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (item->widget() != nullptr) {
            item->widget()->deleteLater();
        }
        delete item;
    }
    // Stays null when there are no entries, so the pointer never refers to the section just
    // discarded and no empty box is shown.
    entries_ = nullptr;
    if (!state_->entries().empty()) {
        entries_ = new IosSection;
        for (const ProjectListEntry& entry : state_->entries()) {
            IosRowOptions row;
            row.title = entry.labelKey;
            row.leading = new KitGlyph(entry.selection.ungroupedOnly ? KitIcons::Glyph::bubble
                                                                     : KitIcons::Glyph::bubbles,
                                       IosStyle::row::leadingBox - 6, &IosPalette::blue);
            // Copies the selection into the handler, because entry is a reference into the state's
            // list and the row can outlive that list's current contents.
            row.onTap = [this, selection = entry.selection] { state_->choose(selection); };
            entries_->addChild(new IosRow(std::move(row)));
        }
        column_->addWidget(entries_);
    }
    projects_ =
        new IosSection(QStringLiteral("i18n.projects"), QStringLiteral("i18n.projects_detail"));
    for (const ChatProject& project : state_->projects()) {
        IosRowOptions row;
        row.title = project.name;
        row.leading =
            new KitGlyph(KitIcons::Glyph::folder, IosStyle::row::leadingBox - 6, &IosPalette::blue);
        // One row carries two actions: this button opens the editor with a copy of the project,
        // while a tap on the row itself chooses the project by its id.
        row.trailing = new IosActionButton(
            QStringLiteral("i18n.manage_project"), IosStyle::projectPage::line, &IosPalette::blue,
            IosStyle::projectPage::barActionHeight, [this, project] { state_->edit(project); });
        row.onTap = [this, id = project.id] { state_->choose({id, false}); };
        projects_->addChild(new IosRow(std::move(row)));
    }
    // Added after the loop, so with no projects the section still has a row for creating one. It
    // does the same as the plus button in the app bar.
    IosRowOptions add;
    add.title = QStringLiteral("i18n.new_project");
    add.leading =
        new KitGlyph(KitIcons::Glyph::plusCircle, IosStyle::row::leadingBox - 6, &IosPalette::blue);
    add.onTap = [this] { state_->edit(std::nullopt); };
    projects_->addChild(new IosRow(std::move(add)));
    column_->addWidget(projects_);
    // Clearing the column also removed the previous stretch, so it is added again on every render
    // to keep the sections at the top.
    column_->addStretch(1);
}

void ProjectsScreen::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}
