/*
 * Builds the shell of a model page: an app bar that stays in place above a scroll area, whose
 * content column starts empty and is filled by the caller through column(). The frame paints the
 * page background itself, and the scroll area's viewport and content leave theirs unfilled so that
 * it shows through. The search field comes from a factory function, so callers handle it as a
 * plain QLineEdit and its class stays private here.
 */
#include "chat/widgets/ModelPageFrame.h"

#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"

#include <QEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// In the kit's rounded field box, like every other field; retranslates its placeholder when
// the language changes.
class SearchField final : public QLineEdit {
public:
    SearchField(QWidget* parent, QString placeholderKey)
        : QLineEdit(parent)
        , placeholderKey_(std::move(placeholderKey)) {
        setObjectName(QStringLiteral("model-search"));
        setClearButtonEnabled(true);
        setFixedHeight(IosStyle::modelPage::fieldHeight);
        setFont(IosStyle::font(IosStyle::modelCatalog::id));
        setPlaceholderText(T(placeholderKey_));
        // The box below draws the frame and the ground.
        setFrame(false);
        // Works on a copy of the palette and sets it back, since palette() is read-only. With an
        // opaque base, QLineEdit would paint over the box drawn in paintEvent.
        QPalette ground = palette();
        ground.setColor(QPalette::Base, Qt::transparent);
        setPalette(ground);
        setTextMargins(IosStyle::field::paddingH - 2, 0, 4, 0);
    }

protected:
    // The order matters: the box goes down first, then the base class draws text, placeholder and
    // cursor on top of it.
    void paintEvent(QPaintEvent* event) override {
        iosField::paintBox(this, rect());
        QLineEdit::paintEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            setPlaceholderText(T(placeholderKey_));
        }
        QLineEdit::changeEvent(event);
    }

private:
    QString placeholderKey_;
};

} // namespace

ModelPageFrame::ModelPageFrame(const QString& titleKey, const QList<QWidget*>& actions,
                               QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    outer->addWidget(iosAppBar({.title = titleKey, .actions = actions, .leading = back}, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, so the column scrolls vertically once its
    // widgets need more height than the viewport has.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    const int margin = IosStyle::modelPage::margin;
    column_->setContentsMargins(margin, 0, margin, margin);
    column_->setSpacing(0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
}

void ModelPageFrame::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

QLineEdit* modelSearchField(QWidget* parent, const QString& placeholderKey) {
    return new SearchField(parent, placeholderKey);
}
