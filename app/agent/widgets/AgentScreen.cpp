/*
 * Lays out the page once in the constructor and afterwards only updates the widgets made there.
 * showState() runs at the end of construction and again on each changed signal, reads the state
 * and chooses between the spinner and the content column. Clicks go the other way: eventFilter()
 * maps a release in the list to a task and hands it to the state to open or delete. The state owns
 * the list's model and works through the host, so host, state and list have to be set up and torn
 * down in a fixed order.
 */
#include "agent/widgets/AgentScreen.h"

#include "agent/AgentScreenState.h"
#include "agent/widgets/AgentHistoryRow.h"
#include "core/PageHost.h"
#include "ui/HostTextShown.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QListView>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int agentHistorySpinnerSize = 24;
constexpr IosStyle::TextStyle agentHistoryErrorStyle{13};

} // namespace

// The host is made first because the state takes a reference to it, which relies on host_ being
// declared before state_. The host function gets this while only the QWidget base is built, so
// none of the child widgets exist yet.
AgentScreen::AgentScreen(AgentHistoryPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<AgentScreenState>(*host_, std::move(parts.store))) {
    setObjectName(QStringLiteral("agent-history-screen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    IosAppBarOptions bar;
    bar.title = QStringLiteral("i18n.agent_history");
    bar.leading = iosBackButton([this] { host_->closePage({}); });
    column->addWidget(iosAppBar(std::move(bar)));

    body_ = new QStackedLayout;
    column->addLayout(body_, 1);
    loading_ = new QWidget;
    auto* centre = new QVBoxLayout(loading_);
    spinner_ = new IosActivityIndicator(agentHistorySpinnerSize);
    centre->addWidget(spinner_, 0, Qt::AlignCenter);
    body_->addWidget(loading_);

    using namespace IosStyle::section;
    content_ = new QWidget;
    auto* lines = new QVBoxLayout(content_);
    lines->setContentsMargins(IosStyle::settingsPage::margin, spacingAbove,
                              IosStyle::settingsPage::margin, IosStyle::settingsPage::margin);
    lines->setSpacing(0);
    empty_ = new WrappedText(QStringLiteral("i18n.agent_empty"), IosStyle::settingsPage::line,
                             &IosPalette::secondary);
    empty_->setContentsMargins(textInset, 0, textInset, footerGap);
    lines->addWidget(empty_);
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("agent-history-list"));
    list_->setFrameShape(QFrame::NoFrame);
    // The list measures one row and takes that size for the rest, which holds only while the
    // delegate gives each row the same height. The height limit set in showState() rests on the
    // same rule.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setMouseTracking(true);
    list_->setModel(&state_->tasks());
    list_->setItemDelegate(new AgentHistoryRow(list_));
    // Mouse events of an item view arrive at its viewport, and indexAt() and visualRect() use
    // viewport coordinates too, so the filter needs no mapping.
    list_->viewport()->installEventFilter(this);
    lines->addWidget(list_, 1);
    auto* footer =
        new WrappedText(QStringLiteral("i18n.agent_chat_detail"), IosStyle::section::footer,
                        &IosPalette::secondary, footerLineHeight);
    footer->setContentsMargins(textInset, footerGap, textInset, 0);
    lines->addWidget(footer);
    error_ = new WrappedText(QString(), agentHistoryErrorStyle, &IosPalette::destructive);
    error_->setObjectName(QStringLiteral("agent-history-error"));
    error_->setContentsMargins(textInset, IosStyle::settingsPage::hintGap, textInset, 0);
    lines->addWidget(error_);
    lines->addStretch();
    body_->addWidget(content_);

    showState();
    connect(state_.get(), &AgentScreenState::changed, this, &AgentScreen::showState);
}

// The controller goes before the host it uses.
AgentScreen::~AgentScreen() {
    // The list is a child widget, which the QWidget base deletes only after this body and the
    // members are gone. It has to let go of the model before the state that owns the model is
    // destroyed.
    list_->setModel(nullptr);
    state_.reset();
}

void AgentScreen::showState() {
    const AgentScreenState& state = *state_;
    const std::optional<HostText>& error = state.error();
    // An error ends the spinner even when nothing has loaded, because the error line sits in the
    // content column. In that case the empty text stays hidden, since it needs a finished load
    // with no rows.
    body_->setCurrentWidget(!state.loaded() && !error ? loading_ : content_);
    const bool empty = state_->tasks().rowCount() == 0;
    empty_->setVisible(state.loaded() && empty);
    list_->setVisible(!empty);
    // As tall as its rows while they fit, so the footer follows them; beyond that it scrolls.
    list_->setMaximumHeight(state_->tasks().rowCount() * IosStyle::agentHistory::rowHeight);
    error_->setVisible(error.has_value());
    error_->setKey(error ? keyOrText(*error) : QString());
}

void AgentScreen::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

// The bin of a row deletes its task, the rest of the row opens it.
bool AgentScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        // Another button, or a release below the last row where the index is invalid, falls
        // through to the base class.
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            const std::shared_ptr<AgentTask> task = state_->tasks().taskAt(index.row());
            if (AgentHistoryRow::deleteRect(list_->visualRect(index)).contains(at)) {
                state_->deleteTask(task);
            } else {
                state_->open(task);
            }
            // The release is consumed here, so the list does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

AppPageRoute<AgentChatRequest> agentHistoryRoute(AgentHistoryPageParts parts) {
    // The lambda keeps its own parts and copies them for each page it builds, so the constructor
    // may move from its argument without emptying the route.
    return appPageRoute<AgentChatRequest>(
        [parts = std::move(parts)]() -> QWidget* { return new AgentScreen(parts); });
}
