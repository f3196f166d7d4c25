/*
 * Stacks two wrapping texts in a column, with the padding, gap and text styles taken from the
 * shared row measures.
 */
#include "settings/widgets/PrivacyRow.h"

#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QVBoxLayout>

PrivacyRow::PrivacyRow(const QString& title, const QString& explanation, QWidget* parent)
    : QWidget(parent)
    , title_(new WrappedText(title, IosStyle::row::title, &IosPalette::label))
    , explanation_(new WrappedText(explanation, IosStyle::row::subtitle, &IosPalette::secondary)) {
    // The texts are created without a parent; adding them to this layout makes them children of
    // the row, which then deletes them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding,
                               IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding);
    column->setSpacing(IosStyle::row::subtitleGap);
    column->addWidget(title_);
    column->addWidget(explanation_);
}
