/*
 * Builds the chat card of one agent task once, in its constructor, from the task as it stands
 * then. The blocks go into one column from header to files, and a block that does not apply is
 * left out, its pointer staying null. Progress and action states are fetched from AgentCardStates,
 * so a rebuilt card picks them up again. Opening a file runs as a coroutine over copies, which may
 * finish after the card is gone.
 */
#include "agent/widgets/ChatAgentCard.h"

#include "agent/AgentPresentation.h"
#include "agent/AgentResultFlows.h"
#include "agent/widgets/AgentFileActionButton.h"
#include "agent/widgets/AgentProgress.h"
#include "agent/widgets/AgentTaskActions.h"
#include "agent/widgets/AgentTextButton.h"
#include "core/ChatAttachment.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"
#include "ui/ElidedLinesText.h"
#include "ui/IosColors.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace IosStyle::agentCard;

namespace {

// A live run wins over the stored status, so the title reads as running whatever task->status
// holds.
QString agentCardTitle(const ChatAgentCardFields& fields) {
    return T(QStringLiteral("i18n.agent_title")) + QStringLiteral(" · ") +
           (fields.live ? T(QStringLiteral("i18n.agent_running")) : agentStatus(*fields.task));
}

// The sparkles glyph, painted in the accent colour of the moment.
class AgentCardGlyph final : public QWidget {
public:
    explicit AgentCardGlyph(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(glyph, glyph);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0,
                           KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::sparkles), glyph,
                                            IosColors::current().blue, devicePixelRatioF()));
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) {
            // The tint is looked up while painting, so a repaint is enough to take on a new
            // palette.
            update();
        }
        QWidget::changeEvent(event);
    }
};

// Opens the artifact and, while the card is still shown, tells a failure in an alert. Static,
// over copies, so that it outlives the card it came from.
QCoro::Task<> agentCardOpenFile(AgentResultContext context, std::shared_ptr<const AgentTask> task,
                                Json artifact, bool share, std::optional<QRect> anchor) {
    // co_await is not allowed inside a catch handler, so the handlers only note which text to show
    // and the alert is awaited after them.
    std::optional<QString> failureKey;
    try {
        auto opening = openAgentArtifact(context, task, std::move(artifact), share, anchor);
        co_await std::move(opening);
    } catch (const AttachmentException& failure) {
        // An attachment failure brings its own text key; other standard exceptions share the
        // general one.
        failureKey = failure.key();
    } catch (const std::exception&) {
        failureKey = QStringLiteral("i18n.attachment_unavailable");
    }
    // context.shown is the guard openFile makes from the card: a failure that comes after the card
    // is gone is dropped without an alert.
    if (!failureKey || !context.shown) {
        co_return;
    }
    HostAlert alert{std::nullopt,
                    HostText::key(*failureKey),
                    false,
                    {HostAction{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = context.host.showAlert(std::move(alert));
    co_await std::move(showing);
}

} // namespace

ChatAgentCard::ChatAgentCard(ChatAgentCardFields fields, ChatAgentCardParts parts, QWidget* parent)
    : QWidget(parent)
    , fields_(std::move(fields))
    , parts_(std::move(parts)) {
    setObjectName(QStringLiteral("chat-agent-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(gap);
    const AgentTask& task = *fields_.task;

    addHeader(column);
    // The progress state is looked up by the task's id, so a new card for the same task finds the
    // one the former card used.
    progress_ = new AgentProgress(fields_.task, fields_.live, fields_.elapsed,
                                  parts_.states.progress(task.id), this);
    column->addWidget(progress_);
    // last() must not be called on an empty list, so this check has to stay in front of it.
    if (!task.instructions.isEmpty()) {
        instruction_ =
            new ElidedLinesText(T(QStringLiteral("i18n.agent_refine")) + QStringLiteral(": ") +
                                    task.instructions.last(),
                                instruction, &IosPalette::secondary, instructionLines, this);
        column->addWidget(instruction_);
    }
    if (task.error) {
        // Shown as it stands: the stored error is a text already.
        error_ = new WrappedText(*task.error, error, &IosPalette::destructive, 0, false, this);
        // Angle brackets in the error then appear as characters instead of being read as rich
        // text.
        error_->setTextFormat(Qt::PlainText);
        column->addWidget(error_);
    }
    addControls(column);
    addFiles(column);
}

void ChatAgentCard::addHeader(QLayout* column) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(gap);
    header->addWidget(new AgentCardGlyph(this));
    title_ = new ElidedText(agentCardTitle(fields_), title, &IosPalette::label, this);
    // The stretch of 1 gives the title the free width, which pushes the steps button to the right
    // edge.
    header->addWidget(title_, 1);
    steps_ = new AgentTextButton(T(QStringLiteral("i18n.agent_steps")),
                                 IosStyle::agentCard::stepsButton, 1, fields_.onSteps, this);
    steps_->setObjectName(QStringLiteral("agent-steps"));
    header->addWidget(steps_);
    // QLayout has no public addLayout, hence the cast. It is unchecked, so column must be a
    // QVBoxLayout here and in addFiles.
    static_cast<QVBoxLayout*>(column)->addLayout(header);
}

// Adds either the pause button or the task controls, never both. For a live task it returns early,
// so controls_ and result_ stay null.
void ChatAgentCard::addControls(QLayout* column) {
    const AgentTask& task = *fields_.task;
    if (fields_.live) {
        pause_ = new AgentTextButton(T(QStringLiteral("i18n.agent_pause")),
                                     IosStyle::agentCard::pauseButton, 1, fields_.onPause, this);
        pause_->setObjectName(QStringLiteral("agent-pause"));
        column->addWidget(pause_);
        return;
    }
    // A local reference lets the lambda below capture the host itself instead of this. The actions
    // state may keep that lambda longer than the card lives, and the host outlives the card.
    PageHost& host = parts_.host;
    AgentTaskActionsState& state =
        parts_.states.actions({fields_.task, fields_.onResume, fields_.onChat,
                               [&host]() -> QCoro::Task<std::optional<AgentChatRequest>> {
                                   // Resolves to the request chosen on the settings page, or to
                                   // nothing when the page gives none.
                                   auto opening = host.open(AgentSettingsRequest{});
                                   co_return co_await std::move(opening);
                               },
                               fields_.selectionChanged});
    controls_ = new AgentTaskActions(state, this);
    column->addWidget(controls_);
    // Result actions need a finished run with text to act on: a completed task with an empty
    // answer gets the controls alone.
    if (task.status == AgentTask::completed && !task.answer.isEmpty()) {
        result_ = new AgentResultActions(fields_.task, std::nullopt, parts_.results, this);
        column->addWidget(result_);
    }
}

void ChatAgentCard::addFiles(QLayout* column) {
    // Iterating a JSON value that is not an array could still yield items, such as the members of
    // an object, so the type is checked first.
    if (!fields_.task->artifacts.is_array()) {
        return;
    }
    for (const Json& artifact : fields_.task->artifacts) {
        // An artifact that is not an object, or whose name is missing or not a string, still gets
        // its line, with an empty name. The end iterator stands for all cases without a name.
        const auto name = artifact.is_object() ? artifact.find("name") : artifact.end();
        const QString shown = name != artifact.end() && name->is_string()
                                  ? json::toQString(name->get<std::string>())
                                  : QString();
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(gap);
        FileLine made{};
        // No action is passed because the click handler needs the finished button as its anchor,
        // which exists only after this line.
        made.name = new AgentTextButton(shown, fileName, fileNameLines, nullptr, this);
        // The lambda copies the artifact, so it does not depend on the loop variable or on the
        // task's list. The name opens the file with share false, the button below with share true.
        connect(made.name, &QAbstractButton::clicked, this,
                [this, artifact, anchor = made.name] { openFile(artifact, false, anchor); });
        line->addWidget(made.name);
        // The file button keeps to the right edge; a long name gives way before it.
        line->addStretch(1);
        made.button = new AgentFileActionButton(nullptr, this);
        connect(made.button, &QAbstractButton::clicked, this,
                [this, artifact, anchor = made.button] { openFile(artifact, true, anchor); });
        // Aligned to the top, the button stays beside the first line when the name wraps to two.
        line->addWidget(made.button, 0, Qt::AlignTop);
        static_cast<QVBoxLayout*>(column)->addLayout(line);
        files_.push_back(made);
    }
}

// Starts opening the file and returns at once. The anchor is turned into a rectangle now, because
// the button may be gone by the time the coroutine uses it.
void ChatAgentCard::openFile(const Json& artifact, bool share, QWidget* anchor) {
    // In window coordinates: a button 120 by 26 whose corner lies at (16, 300) in the window gives
    // the rectangle (16, 300, 120, 26).
    const QRect at(anchor->mapTo(window(), QPoint(0, 0)), anchor->size());
    AgentResultContext context{parts_.host, Guard(this), parts_.results.agents,
                               parts_.results.fileManager};
    launch(logAgent, "agent card file",
           [context, task = std::shared_ptr<const AgentTask>(fields_.task), artifact, share, at]() {
               // agentCardOpenFile takes its parameters by value, so they live in the coroutine's
               // own frame and not in this lambda.
               return agentCardOpenFile(context, task, artifact, share, at);
           });
}

void ChatAgentCard::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colours.separator, 1));
    painter.setBrush(colours.surface);
    // A pen one unit wide is centred on its path, so the path is inset by half a unit. On a card
    // 300 wide it runs from 0.5 to 299.5 and the border fills 0 to 300 without being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void ChatAgentCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The title is joined from two translated texts, so it is composed anew in the new
        // language.
        title_->setKey(agentCardTitle(fields_));
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
