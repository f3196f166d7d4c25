/*
 * Turns four flags into a wrapping line of icon-and-label hints and records the key of each hint
 * shown. The choice is made once in the constructor, so a changed flag needs a new view.
 */
#include "chat/widgets/ChatFeatureHints.h"

#include "ui/FlowLayout.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QHBoxLayout>

namespace {

namespace hintsStyle = IosStyle::featureHints;

// Icon and label share one widget, so the flow layout moves them to the next line together.
QWidget* hint(KitIcons::Glyph glyph, const QString& key, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(hintsStyle::iconGap);
    row->addWidget(new KitGlyph(glyph, hintsStyle::iconSize, &IosPalette::secondary, item), 0,
                   Qt::AlignVCenter);
    auto* label = new ElidedText(key, hintsStyle::label, &IosPalette::secondary, item);
    // Preferred lets the label give up width in a tight row, while Fixed holds the height of its
    // size hint.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(label, 0, Qt::AlignVCenter);
    return item;
}

} // namespace

ChatFeatureHints::ChatFeatureHints(bool search, bool readAloud, bool agent, bool memory,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chat-feature-hints"));
    auto* flow = new FlowLayout(hintsStyle::hintGap, hintsStyle::lineGap, this);
    // The order here is the order on screen: with search and memory on, keys_ holds the search key
    // and then the memory key.
    const struct {
        bool on;
        KitIcons::Glyph glyph;
        QString key;
    } hints[] = {
        {search, KitIcons::Glyph::globe, QStringLiteral("i18n.chat_hint_search")},
        {readAloud, KitIcons::Glyph::speaker, QStringLiteral("i18n.chat_hint_read_aloud")},
        {agent, KitIcons::Glyph::sparkles, QStringLiteral("i18n.agent_title")},
        {memory, KitIcons::Glyph::bubbles, QStringLiteral("i18n.chat_hint_memory")},
    };
    for (const auto& entry : hints) {
        if (entry.on) {
            flow->addWidget(hint(entry.glyph, entry.key, this));
            keys_.append(entry.key);
        }
    }
    if (keys_.isEmpty()) {
        setVisible(false);
        // The zero height holds even if something shows the view again.
        setFixedHeight(0);
    }
}
