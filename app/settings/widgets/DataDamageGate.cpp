/*
 * Switches between the application's view and a damaged-data screen, both pages of one stacked
 * layout. The damage screen is built once and stays at index 0; the application's view comes from
 * build_ and is discarded when damage is found. Damage reaches the gate through the store's signal
 * or the check in the constructor. From there the way back is startEmpty(), which has the store
 * set the file aside before a new view is built.
 */
#include "settings/widgets/DataDamageGate.h"

#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "i18n/I18n.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QDir>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

namespace damageStyle {
inline constexpr IosStyle::TextStyle title{22, QFont::DemiBold};
inline constexpr IosStyle::TextStyle body{15};
inline constexpr IosStyle::TextStyle detail{13};
inline constexpr int width = 520;
inline constexpr int buttonWidth = 280;
inline constexpr int margin = 32;
inline constexpr int gap = 16;
// Weighs the column against a stretch of 1 on either side, so it gets about 10/12 of the room
// until its maximum width stops it: 600 px gives 500, and from 624 px on it stays at 520.
inline constexpr int columnStretch = 10;
} // namespace damageStyle

} // namespace

DataDamageGate::DataDamageGate(ChatStore& store, Build build, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , build_(std::move(build))
    , stack_(new QStackedLayout(this)) {
    // Must be added first: showingDamage() and showDamage() know this screen by index 0.
    stack_->addWidget(damageScreen());
    connect(&store_.watchDamage(), &StoreDamage::found, this, &DataDamageGate::showDamage);
    // Damage found before the connection was made sends no further signal here, so the present
    // state is asked for too.
    if (store_.damaged()) {
        showDamage();
    } else {
        showHome();
    }
}

QWidget* DataDamageGate::damageScreen() {
    // Transparent: the gate paints the page background behind it.
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("data_damage"));
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(damageStyle::margin, damageStyle::margin, damageStyle::margin,
                              damageStyle::margin);
    auto* column = new QWidget(screen);
    column->setMaximumWidth(damageStyle::width);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(damageStyle::gap);
    title_ = new WrappedText(QStringLiteral("i18n.data_damaged_title"), damageStyle::title,
                             &IosPalette::label, 0, false, column);
    body_ = new WrappedText({}, damageStyle::body, &IosPalette::label, 0, false, column);
    // Lets the user select and copy the file path that showDamage() puts into this text.
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* detail = new WrappedText(QStringLiteral("i18n.data_damaged_start_empty_detail"),
                                   damageStyle::detail, &IosPalette::secondary, 0, false, column);
    failure_ = new WrappedText({}, damageStyle::detail, &IosPalette::destructive, 0, false, column);
    failure_->hide();
    startEmpty_ = new IosPrimaryButton(
        QStringLiteral("i18n.data_damaged_start_empty"), [this] { startEmpty(); }, column);
    startEmpty_->setFixedWidth(damageStyle::buttonWidth);
    inner->addWidget(title_);
    inner->addWidget(body_);
    // Comes on top of the layout's own spacing, so the button stands 32 px below the body text,
    // not 16.
    inner->addSpacing(damageStyle::gap);
    inner->addWidget(startEmpty_, 0, Qt::AlignLeft);
    inner->addWidget(detail);
    inner->addWidget(failure_);
    // Centred by stretches, not by alignment: an aligned column would keep its hinted width
    // and cut the wrapped texts (the copy's path among them) to that width's height.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(column, damageStyle::columnStretch);
    centred->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(centred);
    // With 1 part above and 2 below, the column sits above the middle: 90 px of spare height
    // become 30 over it and 60 under it.
    outer->addStretch(2);
    return screen;
}

void DataDamageGate::paintEvent(QPaintEvent* event) {
    if (showingDamage()) {
        fillWithRole(this, &IosPalette::background);
    }
    QWidget::paintEvent(event);
}

bool DataDamageGate::showingDamage() const {
    return stack_->currentIndex() == 0;
}

void DataDamageGate::showDamage() {
    qCWarning(logSettings) << "the chat data is damaged: showing the damaged-data screen";
    // Empty when the store was already damaged at construction, as no view has been built then.
    if (home_) {
        // Everything it would still write fails in the damaged state; it goes.
        home_->hide();
        // Deletion waits for the event loop, because the signal may come from a call made by this
        // very view, whose code is then still running.
        home_->deleteLater();
        home_ = nullptr;
    }
    const QString copy = store_.damageCopyPath();
    // Without a copy the text names the database file itself, so the user is given a path either
    // way.
    body_->setKey(copy.isEmpty() ? F(QStringLiteral("i18n.data_damaged_no_copy"),
                                     {QDir::toNativeSeparators(store_.databasePath())})
                                 : F(QStringLiteral("i18n.data_damaged_body"),
                                     {QDir::toNativeSeparators(copy)}));
    // Clears the message of an earlier failed attempt, which would not apply to newly found
    // damage.
    failure_->hide();
    stack_->setCurrentIndex(0);
}

void DataDamageGate::showHome() {
    home_ = build_();
    // Adding the view to the layout makes it a child of the gate, which thereby owns it.
    stack_->addWidget(home_);
    stack_->setCurrentWidget(home_);
}

void DataDamageGate::startEmpty() {
    // Makes a repeated call harmless: once the file has been set aside, a second one would build
    // another view on top of the first.
    if (!store_.damaged()) {
        return;
    }
    try {
        // Must succeed before showHome(), or the new view would open on the damaged store. On an
        // AppException the screen stays, shows the reason and leaves the button ready for another
        // try.
        store_.setDamagedFileAside();
    } catch (const AppException& failure) {
        logSwallowed(logSettings(), "set damaged data aside", std::current_exception());
        failure_->setKey(failure.message());
        failure_->show();
        return;
    }
    showHome();
}
