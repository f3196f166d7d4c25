/*
 * Builds a form with a name and a content field under an app bar, and closes itself with both
 * texts when Save is used. Back dismisses it without a result. The page stores nothing itself, so
 * keeping the note is up to whoever receives it.
 */
#include "chat/widgets/KnowledgeNotePage.h"

#include "core/PageRequests.h"
#include "core/ProjectKnowledge.h"
#include "ui/AppRoutes.h"
#include "ui/InputLimits.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

KnowledgeNotePage::KnowledgeNotePage(QWidget* parent)
    : QWidget(parent) {
    namespace style = IosStyle::projectPage;
    setObjectName(QStringLiteral("knowledge-note"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    save_ = new IosActionButton(
        QStringLiteral("i18n.save"), style::barAction, &IosPalette::blue, style::barActionHeight,
        [this] {
            // The fields are created further down, but this runs on a later press and reads them
            // then. The texts go out as they stand, without trimming or a check for empty ones.
            appRoutes::closeWith(this, KnowledgeNote{name_->text(), content_->text()});
        });
    outer->addWidget(iosAppBar(
        {.title = QStringLiteral("i18n.knowledge_note"), .actions = {save_}, .leading = back},
        this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Lets the page's own background show through the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(style::margin, style::margin, style::margin, style::margin);
    column->setSpacing(style::margin);
    name_ = new IosTextField({.placeholder = QStringLiteral("i18n.knowledge_name")});
    // Limits are placed on the inner editors, so Save itself checks no lengths.
    limitLineInput(name_->edit(), knowledgeLimits::nameUnits);
    column->addWidget(name_);
    content_ = new IosTextArea({.placeholder = QStringLiteral("i18n.knowledge_content"),
                                .lines = style::noteLines,
                                .grows = true});
    limitTextInput(content_->edit(), knowledgeLimits::contentUnits);
    column->addWidget(content_);
    // Keeps the fields at the top when the window is taller than the form.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

void KnowledgeNotePage::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}
