/*
 * Shows the capability check as one tappable row with its latest outcome below it. The state
 * object holds what is shown, and showState builds a fresh section from it at the start, on each
 * changed signal and on a language change. Nothing is updated in place, so pointers to the row or
 * the result text are good only until the next rebuild.
 */
#include "agent/widgets/AgentCapabilityRow.h"

#include "i18n/I18n.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/HostTextShown.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

constexpr int capabilitySpinnerSize = 18;
constexpr int capabilityResultBottom = 10;

} // namespace

AgentCapabilityRow::AgentCapabilityRow(AgentCapabilityParts parts, QWidget* parent)
    : QWidget(parent)
    , state_(std::make_unique<AgentCapabilityRowState>(std::move(parts))) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The slot stays for the widget's life and only its content is replaced, so the outer layout
    // is left alone.
    slot_ = new QWidget(this);
    auto* slotLayout = new QVBoxLayout(slot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(slot_);
    // Fills the slot at once, since the signal connected next reports only later changes.
    showState();
    connect(state_.get(), &AgentCapabilityRowState::changed, this, &AgentCapabilityRow::showState);
}

AgentCapabilityRow::~AgentCapabilityRow() = default;

void AgentCapabilityRow::showState() {
    const AgentCapabilityRowState& state = *state_;
    auto* section = new IosSection({}, QStringLiteral("i18n.agent_probe_detail"));
    // The row and the outcome's lines share one cell of the section, as one row's texts.
    auto* cell = new QWidget;
    auto* lines = new QVBoxLayout(cell);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    // Stays empty when the state has no target; otherwise it reads as the service's name, a dot
    // and the model.
    QString target;
    if (const auto& shown = state.target()) {
        target = T(shown->service.name) + QStringLiteral(" · ") + shown->model;
    }
    // Null when no test is running, which leaves the row without a trailing widget.
    QWidget* spinner = state.testing() ? new IosActivityIndicator(capabilitySpinnerSize) : nullptr;
    AgentCapabilityRowState* controller = state_.get();
    row_ = new IosRow({
        .title = QStringLiteral("i18n.agent_probe"),
        .subtitle = target,
        .trailing = spinner,
        .onTap =
            [controller] {
                // Asked at the moment of the tap, not when the row was built, so a second tap
                // during a test or while loading starts nothing.
                if (!controller->testing() && !controller->loading()) {
                    controller->test();
                }
            },
        .chevron = true,
    });
    row_->setObjectName(QStringLiteral("agent-capability-check"));
    lines->addWidget(row_);
    // Cleared first, so that without an outcome it does not keep pointing at the text of the
    // previous section.
    result_ = nullptr;
    if (const auto& outcome = state.result()) {
        auto* text =
            new WrappedText(keyOrText(*outcome), IosStyle::row::subtitle, &IosPalette::secondary);
        // The row's own horizontal padding puts the outcome in line with the row's edges.
        text->setContentsMargins(IosStyle::row::horizontalPadding, 0,
                                 IosStyle::row::horizontalPadding, capabilityResultBottom);
        text->setObjectName(QStringLiteral("agent-capability-result"));
        lines->addWidget(text);
        result_ = text;
    }
    section->addChild(cell);
    // Comes last, so the slot receives a finished section.
    replaceContent(slot_, section);
}

void AgentCapabilityRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The service's name may be a text key; the line is composed, so it is composed anew.
    if (event->type() == QEvent::LanguageChange) {
        showState();
    }
}
