/*
 * Builds the shared layout of a settings page from an outer column holding the app bar, a scroll
 * area and, if set, a bottom part. Parts go into an inner column that ends in a stretch, and
 * adding a part relies on that stretch staying last. A part that must be rebuilt lives in a slot,
 * a plain container whose own layout is emptied and refilled while its place in the column stays
 * the same.
 */
#include "settings/widgets/SettingsPageFrame.h"

#include "ui/IosKit.h"
#include "ui/KitGlyph.h"
#include "ui/KitIcons.h"

#include <QScrollArea>
#include <QVBoxLayout>

SettingsPageFrame::SettingsPageFrame(const QString& titleKey, std::function<void()> back,
                                     const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* backButton = iosBackButton(std::move(back));
    appBar_ = iosAppBar({.title = titleKey, .actions = actions, .leading = backButton}, this);
    outer->addWidget(appBar_);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    const int margin = IosStyle::settingsPage::margin;
    column_->setContentsMargins(margin, 0, margin, margin);
    column_->setSpacing(0);
    // This stretch takes the spare height below the parts. It must remain the last item: add
    // inserts at count() - 1, so the first part goes to index 0 and the second to index 1.
    column_->addStretch();
    scroll->setWidget(content);
    // Stretch factor 1 gives the scroll area the height that the app bar and any bottom part leave
    // over.
    outer->addWidget(scroll, 1);
}

void SettingsPageFrame::setBottom(QWidget* bottom) {
    const int margin = IosStyle::settingsPage::margin;
    auto* box = new QWidget(this);
    auto* line = new QVBoxLayout(box);
    line->setContentsMargins(margin, margin / 2, margin, margin);
    line->addWidget(bottom);
    // layout() is the outer column from the constructor, so the box lands after the scroll area; a
    // second call would stack another box below the first.
    layout()->addWidget(box);
}

void SettingsPageFrame::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

void SettingsPageFrame::add(QWidget* part) {
    // Aligned, so the rows' centring stretches never share out a tall window's spare height.
    column_->insertWidget(column_->count() - 1, part, 0, Qt::AlignTop);
}

QWidget* SettingsPageFrame::addSlot() {
    auto* slot = new QWidget;
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    add(slot);
    return slot;
}

void replaceContent(QWidget* slot, QWidget* fresh) {
    // The slot must already have a layout, as those from addSlot do.
    QLayout* layout = slot->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Its own row may be the one whose tap led here: it goes once that tap is done.
            old->hide();
            old->deleteLater();
        }
        // takeAt hands over ownership of the layout item, and deleting that item does not delete
        // its widget.
        delete item;
    }
    layout->addWidget(fresh);
    // A child added to a slot already on screen stays hidden until told.
    fresh->show();
}

QWidget* settingsRowIcon(KitIcons::Glyph glyph) {
    return new KitGlyph(glyph, IosStyle::settingsPage::rowIconSize, &IosPalette::blue);
}

ElidedText* rowValue(const QString& text) {
    auto* value = new ElidedText(text, IosStyle::settingsPage::value, &IosPalette::secondary);
    value->setMaximumWidth(IosStyle::settingsPage::valueMaxWidth);
    return value;
}
