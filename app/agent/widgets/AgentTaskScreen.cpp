/*
 * Shows one task as a column of blocks that rebuild() lays out again after each change of the
 * state or the preferences. Changes go through scheduleRebuild(), which queues a single rebuild;
 * only the first one runs directly from the constructor. The answer and the sources are costly, so
 * their widgets are kept while their data is the same, and the other blocks are made anew. The add
 * functions run from top to bottom and share the insert position placed_, which place() and keep()
 * advance. The blocks hold pointers and references into the state, so they have to be deleted
 * before it.
 */
#include "agent/widgets/AgentTaskScreen.h"

#include "agent/AgentPresentation.h"
#include "agent/AgentRunner.h"
#include "agent/AgentTaskActionsState.h"
#include "agent/AgentTaskScreenState.h"
#include "agent/AgentTools.h"
#include "agent/widgets/AgentFileActionButton.h"
#include "agent/widgets/AgentResultActions.h"
#include "agent/widgets/AgentTaskActions.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "core/AppPreferences.h"
#include "core/Json.h"
#include "core/PageHost.h"
#include "i18n/I18n.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

namespace agentTaskStyle = IosStyle::agentTask;

// A string member of a JSON object, or none.
std::optional<QString> taskScreenString(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    // A member of another type counts as missing: asking for "name" in an object where it is the
    // number 5 gives none, just as when it is absent. Callers choose their own fallback with
    // value_or().
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return json::toQString(found->get_ref<const std::string&>());
}

// Text from the task or the network, never read as a key or as markup.
QLabel* taskScreenText(const QString& text, const IosStyle::TextStyle& textStyle, PaletteRole role,
                       bool selectable, QWidget* parent) {
    auto* label = new QLabel(parent);
    // By default QLabel guesses the format, and text that looks like HTML would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(IosStyle::font(textStyle));
    QPalette colours = label->palette();
    // The role is resolved to a fixed colour here, so the label does not follow a theme change. It
    // has to be made again, which is why a change of the preferences leads to a rebuild.
    colours.setColor(QPalette::WindowText, IosColors::current().*role);
    label->setPalette(colours);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return label;
}

// A titled block of JSON inside a section, padded like a row. The body is a read-only editor
// without wrapping, whose layout stays quick for a result of megabytes, at most dataHeight high.
QWidget* taskScreenDataBlock(const QString& title, const QString& body) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("agent-task-data"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(agentTaskStyle::blockPadding, agentTaskStyle::blockPadding / 2,
                               agentTaskStyle::blockPadding, agentTaskStyle::blockPadding / 2);
    column->addWidget(
        taskScreenText(title, agentTaskStyle::blockTitle, &IosPalette::label, false, block));
    auto* text = new QPlainTextEdit(block);
    text->setObjectName(QStringLiteral("agent-task-data-body"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(IosStyle::font(agentTaskStyle::data));
    text->setPlainText(body);
    QPalette colours = text->palette();
    colours.setColor(QPalette::Text, IosColors::current().secondary);
    colours.setColor(QPalette::Base, Qt::transparent);
    text->setPalette(colours);
    // Its whole height while that fits, scrolled inside beyond.
    const qsizetype lines = body.count(QLatin1Char('\n')) + 1;
    const qreal margins = 2 * text->document()->documentMargin() + text->fontMetrics().leading();
    // Room for the horizontal scroll bar is included, because long lines are not wrapped and may
    // need it.
    const qreal whole = qreal(lines) * text->fontMetrics().lineSpacing() + margins +
                        text->horizontalScrollBar()->sizeHint().height();
    // One spare line is added before the limit applies. With a line spacing of 16, margins of 8
    // and a bar of 12, three lines give 48 + 8 + 12 = 68, and the block asks for 84. If dataHeight
    // is smaller than that, it wins and the text scrolls.
    const qreal wanted = whole + text->fontMetrics().lineSpacing();
    text->setFixedHeight(int(std::min<qreal>(wanted, agentTaskStyle::dataHeight)));
    // The editor counts its range in lines and offers a scroll even when every line shows.
    if (wanted <= agentTaskStyle::dataHeight) {
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    column->addWidget(text);
    return block;
}

} // namespace

// The parts are moved into the member first and the host is made from that member, so the code
// below has to use parts_; the argument is already emptied. This relies on parts_ being declared
// before host_.
AgentTaskScreen::AgentTaskScreen(std::shared_ptr<AgentTask> task, AgentTaskPageParts parts,
                                 QWidget* parent)
    : QWidget(parent)
    , parts_(std::move(parts))
    , host_(parts_.host(this)) {
    setObjectName(QStringLiteral("agent-task-screen"));
    // Created in the body, once the host exists, since the state gets a reference to it. It must
    // be there before the connections and the first rebuild() below, which read it.
    state_ = std::make_unique<AgentTaskScreenState>(
        std::move(task),
        AgentTaskScreenParts{*host_, parts_.runners, parts_.store, parts_.lifecycle,
                             parts_.preferences, parts_.fileManager});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    outer->addWidget(
        iosAppBar({.title = QStringLiteral("i18n.agent_title"), .leading = back}, this));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    body_ = new QWidget;
    body_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(agentTaskStyle::margin, agentTaskStyle::margin,
                                agentTaskStyle::margin, agentTaskStyle::margin);
    column_->setSpacing(agentTaskStyle::gap);
    scroll_->setWidget(body_);
    outer->addWidget(scroll_, 1);
    connect(state_.get(), &AgentTaskScreenState::changed, this, &AgentTaskScreen::scheduleRebuild);
    connect(&parts_.preferences, &AppPreferences::changed, this, [this] {
        // Their colours were set when they were made; a theme change makes them anew.
        shownSources_ = Json();
        scheduleRebuild();
    });
    // The first build runs directly, so the page has its content when the constructor returns.
    rebuild();
}

AgentTaskScreen::~AgentTaskScreen() {
    // The body's widgets hold references into the state; they go first.
    delete scroll_->takeWidget();
}

void AgentTaskScreen::scheduleRebuild() {
    // Later, from the event loop: the change may come from a press on a row the rebuild deletes,
    // and a burst of runner signals makes one rebuild.
    if (!rebuildPending_) {
        rebuildPending_ = true;
        // The call is bound to this object, so Qt drops it if the page is destroyed before the
        // event loop gets to it.
        QMetaObject::invokeMethod(this, &AgentTaskScreen::rebuild, Qt::QueuedConnection);
    }
}

void AgentTaskScreen::rebuild() {
    // Cleared before any work, so that a change signalled during the rebuild queues another one
    // and is not lost.
    rebuildPending_ = false;
    // The local pointer keeps the task alive for the whole rebuild, whatever happens to the state
    // meanwhile.
    const std::shared_ptr<AgentTask> task = state_->task();
    const bool busy = state_->busy();
    // The kept blocks stay in their places, so their layout is not worked out again; everything
    // else is made anew around them.
    for (int i = 0; i < column_->count();) {
        QWidget* shown = column_->itemAt(i)->widget();
        if (shown != nullptr && (shown == answer_ || shown == sources_)) {
            ++i;
            continue;
        }
        // A layout item does not own its widget, so both are deleted. For the stretch the widget
        // is null, and deleting null does nothing.
        delete column_->takeAt(i);
        delete shown;
    }
    // From here on the add functions must run in the order of the page, with the answer before the
    // sources, because the kept blocks already stand in that order.
    placed_ = 0;
    addSummary(*task, busy);
    if (task->contextTokens >= 1) {
        place(new WrappedText(
            F(QStringLiteral("i18n.agent_context_usage"),
              {QString::number(task->contextTokens), QString::number(task->contextWindowTokens)}),
            agentTaskStyle::secondary, &IosPalette::secondary, 0, false, body_));
    }
    if (task->contextCompacted) {
        place(new WrappedText(QStringLiteral("i18n.agent_context_compacted"),
                              agentTaskStyle::secondary, &IosPalette::secondary, 0, false, body_));
    }
    addAnswer(task, busy);
    addArtifacts(*task);
    addSteps(*task, busy);
    addSources(*task);
    place(
        new WrappedText(F(QStringLiteral("i18n.agent_usage"),
                          {QString::number(task->inputTokens), QString::number(task->outputTokens),
                           T(task->usageComplete ? QStringLiteral("i18n.agent_reported_usage")
                                                 : QStringLiteral("i18n.agent_partial_usage"))}),
                        agentTaskStyle::usage, &IosPalette::secondary, 0, false, body_));
    // Takes up the room left under a short page. It has no widget, so the loop at the top of the
    // next rebuild removes it and it does not pile up.
    column_->addStretch(1);
    // Children made under the shown body stay hidden until shown.
    for (int i = 0; i < column_->count(); ++i) {
        if (QWidget* block = column_->itemAt(i)->widget()) {
            block->show();
        }
    }
}

// Inserts a newly made block at the current position and moves the position past it. Adding at the
// end instead would put new blocks behind the kept ones.
void AgentTaskScreen::place(QWidget* block) {
    column_->insertWidget(placed_++, block);
}

// Handles a block that may already be in the column: a new one is inserted, an old one stays, and
// the position jumps behind it. Say answer and sources were kept: the summary goes in at 0 and a
// context line at 1, so the answer is now at 2 and the position becomes 3. The steps go in at 3,
// the sources are then at 4, and the usage line lands at 5.
void AgentTaskScreen::keep(QWidget* block) {
    if (column_->indexOf(block) < 0) {
        column_->insertWidget(placed_, block);
    }
    placed_ = column_->indexOf(block) + 1;
}

void AgentTaskScreen::addSummary(const AgentTask& task, bool busy) {
    auto* section = new IosSection(QString(), QStringLiteral("i18n.agent_limits"), body_);
    section->setObjectName(QStringLiteral("agent-task-summary"));
    auto* goal = taskScreenText(task.goal, agentTaskStyle::goal, &IosPalette::label, true, section);
    goal->setObjectName(QStringLiteral("agent-task-goal"));
    goal->setContentsMargins(IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding,
                             IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding);
    section->addChild(goal);
    for (const QString& instruction : task.instructions) {
        auto* line = taskScreenText(T(QStringLiteral("i18n.agent_refine")) + QStringLiteral(": ") +
                                        instruction,
                                    agentTaskStyle::instruction, &IosPalette::label, true, section);
        line->setObjectName(QStringLiteral("agent-task-instruction"));
        line->setContentsMargins(IosStyle::row::horizontalPadding, 0,
                                 IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding);
        section->addChild(line);
    }
    section->addChild(
        new IosRow({.title = QStringLiteral("i18n.agent_model"),
                    .subtitle = task.model.isEmpty() ? QStringLiteral(" ") : task.model}));
    // Stays null for an idle task, which leaves the status row without a trailing widget.
    IosActivityIndicator* spinner =
        busy ? new IosActivityIndicator(agentTaskStyle::spinner) : nullptr;
    auto* status =
        new IosRow({.title = busy ? agentActivity(task) : agentStatus(task),
                    .subtitle = F(QStringLiteral("i18n.agent_progress"),
                                  {QString::number(task.rounds), QString::number(task.calls)}),
                    .trailing = spinner});
    status->setObjectName(QStringLiteral("agent-task-status"));
    section->addChild(status);
    // An error of the page hides the one stored in the task. The label shows its text literally,
    // so translation happens here: a page error is formatted with its arguments only if it is a
    // key, while the task's own error is always translated as one.
    const std::optional<HostText>& pageError = state_->error();
    if (pageError || task.error) {
        const QString text =
            pageError ? (pageError->isKey ? F(pageError->text, pageError->args) : pageError->text)
                      : T(*task.error);
        auto* error =
            taskScreenText(text, agentTaskStyle::error, &IosPalette::destructive, true, section);
        error->setObjectName(QStringLiteral("agent-task-error"));
        error->setContentsMargins(IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding,
                                  IosStyle::row::horizontalPadding, IosStyle::row::verticalPadding);
        section->addChild(error);
    }
    // A busy task can be paused, and a stopped but unfinished one gets the refine and recovery
    // controls. A completed task gets neither; its actions follow the answer in addAnswer().
    if (busy) {
        auto* pause = new IosActionButton(
            QStringLiteral("i18n.agent_pause"), IosStyle::agentTaskActions::button,
            &IosPalette::blue, IosStyle::agentTaskActions::buttonHeight,
            [state = state_.get()] { state->pause(); }, section);
        pause->setObjectName(QStringLiteral("agent-task-pause"));
        section->addChild(pause);
    } else if (task.status != AgentTask::completed) {
        // The controls keep a reference to an object reached through state_ and are made anew on
        // each rebuild, so what has to last between rebuilds belongs in that object and not in the
        // widget.
        auto* controls = new AgentTaskActions(state_->actions(), section);
        controls->setContentsMargins(IosStyle::row::horizontalPadding, 0,
                                     IosStyle::row::horizontalPadding,
                                     IosStyle::row::verticalPadding);
        section->addChild(controls);
    }
    place(section);
}

void AgentTaskScreen::addAnswer(const std::shared_ptr<AgentTask>& task, bool busy) {
    if (task->answer.isEmpty()) {
        // Deleting the widget also takes it out of the column, so no empty place is left. The
        // remembered text is cleared with it, and a later answer starts from a new widget.
        delete answer_;
        answer_ = nullptr;
        answerText_.clear();
        return;
    }
    if (!answer_) {
        answer_ = new AssistantMarkdown(
            task->answer, true,
            [state = state_.get()](const QString& target) { state->link(target); }, parts_.images,
            body_);
        answerText_ = task->answer;
    } else if (answerText_ != task->answer) {
        answer_->setData(task->answer);
        answerText_ = task->answer;
    }
    keep(answer_);
    // Offered only for a finished answer. While a run is busy the text may still change, and a
    // stopped task has its own controls in the summary.
    if (!busy && task->status == AgentTask::completed) {
        place(new AgentResultActions(task, std::nullopt,
                                     {parts_.store, parts_.fileManager, parts_.host}, body_));
    }
}

void AgentTaskScreen::addArtifacts(const AgentTask& task) {
    if (!task.artifacts.is_array() || task.artifacts.empty()) {
        return;
    }
    auto* section = new IosSection(QStringLiteral("i18n.agent_artifacts"), QString(), body_);
    section->setObjectName(QStringLiteral("agent-task-artifacts"));
    for (const Json& entry : task.artifacts) {
        // The button starts with an empty handler because the real one needs the button's own
        // pointer to find its place, and that exists only after construction.
        auto* share = new AgentFileActionButton([] {});
        // The entry is copied into the handlers, so they do not depend on the task's list staying
        // as it was when the row was built.
        connect(share, &QAbstractButton::clicked, this, [this, share, entry] {
            // Worked out at the click, in window coordinates, since scrolling moves the button
            // after it is made.
            const QRect anchor(share->mapTo(window(), QPoint(0, 0)), share->size());
            state_->artifact(entry, true, anchor);
        });
        const QString name = taskScreenString(entry, "name").value_or(QString());
        auto* row =
            new IosRow({.title = name.isEmpty() ? QStringLiteral(" ") : name,
                        .trailing = share,
                        .onTap = [state = state_.get(), entry] { state->artifact(entry, false); },
                        .chevron = true});
        section->addChild(row);
    }
    place(section);
}

void AgentTaskScreen::addSteps(const AgentTask& task, bool busy) {
    auto* section = new IosSection(QString(), QString(), body_);
    section->setObjectName(QStringLiteral("agent-task-steps"));
    section->addChild(new IosRow({.title = QStringLiteral("i18n.agent_steps"),
                                  .subtitle = busy ? agentActivity(task) : QString(),
                                  .onTap = [state = state_.get()] { state->toggleSteps(); },
                                  .chevron = true}));
    // Written out only while open: a record of megabytes would otherwise be dumped on every
    // step of a run.
    if (state_->showSteps()) {
        if (task.requests.is_array() && !task.requests.empty()) {
            section->addChild(taskScreenDataBlock(T(QStringLiteral("i18n.agent_requests")),
                                                  QString::fromUtf8(json::dump(task.requests, 2))));
        }
        if (task.steps.is_array()) {
            for (const Json& step : task.steps) {
                Json shown = Json::object();
                const bool isObject = step.is_object();
                // For a step that is not an object the end iterator serves as a placeholder of the
                // right type; the isObject test below keeps it from being used.
                const auto arguments = isObject ? step.find("arguments") : step.end();
                // Missing arguments are shown as null, while a missing result is left out. A step
                // that has only a name is therefore dumped as an object with just "arguments":
                // null.
                shown["arguments"] =
                    isObject && arguments != step.end() ? *arguments : Json(nullptr);
                if (isObject) {
                    if (const auto result = step.find("result"); result != step.end()) {
                        shown["result"] = *result;
                    }
                }
                const QString title =
                    agentToolLabel(taskScreenString(step, "name").value_or(QString())) +
                    QStringLiteral(" · ") + agentStepStatus(step, busy);
                section->addChild(
                    taskScreenDataBlock(title, QString::fromUtf8(json::dump(shown, 2))));
            }
        }
    }
    place(section);
}

void AgentTaskScreen::addSources(const AgentTask& task) {
    const bool listed = task.sources.is_array() && !task.sources.empty();
    // The section is dropped when the list is gone or differs from the one it was built from. If
    // it survives this test, it is current and only needs keep() to move the position past it.
    if (sources_ && (!listed || shownSources_ != task.sources)) {
        delete sources_;
        sources_ = nullptr;
    }
    if (!listed) {
        return;
    }
    if (sources_) {
        keep(sources_);
        return;
    }
    // A copy, not a reference, so that the next rebuild compares the task's list with what is
    // really on screen.
    shownSources_ = task.sources;
    auto* section = new IosSection(QStringLiteral("i18n.agent_evidence"), QString(), body_);
    section->setObjectName(QStringLiteral("agent-task-sources"));
    sources_ = section;
    for (const Json& source : task.sources) {
        auto* entry = new QWidget;
        entry->setObjectName(QStringLiteral("agent-task-source"));
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, IosStyle::row::verticalPadding);
        lines->setSpacing(0);
        // A label "2" and a title "Docs" give "[2] Docs". Missing members count as empty text, so
        // the brackets stay even without a label.
        const QString heading =
            QStringLiteral("[") + taskScreenString(source, "label").value_or(QString()) +
            QStringLiteral("] ") + taskScreenString(source, "title").value_or(QString());
        const std::optional<QString> url = taskScreenString(source, "url");
        // One cut line in the accent colour, which opens the address when there is one.
        std::function<void()> open;
        if (url) {
            open = [state = state_.get(), url] { state->link(url); };
        }
        // Without an address, open is still an empty function here, and the row gets no action to
        // run.
        auto* title = new IosRow({.title = heading, .onTap = std::move(open)}, entry);
        title->titleText()->setRole(&IosPalette::blue);
        title->setObjectName(QStringLiteral("agent-task-source-title"));
        lines->addWidget(title);
        QLabel* excerpt = taskScreenText(taskScreenString(source, "excerpt").value_or(QString()),
                                         agentTaskStyle::excerpt, &IosPalette::label, true, entry);
        excerpt->setContentsMargins(IosStyle::row::horizontalPadding, 0,
                                    IosStyle::row::horizontalPadding, 0);
        lines->addWidget(excerpt);
        section->addChild(entry);
    }
    place(section);
}

AppPageRoute<AgentChatRequest> agentTaskScreenRoute(AgentTaskPageRequest request,
                                                    AgentTaskPageParts parts) {
    return appPageRoute<AgentChatRequest>(
        [task = std::move(request.task), parts = std::move(parts)]() -> QWidget* {
            return new AgentTaskScreen(task, parts);
        });
}
