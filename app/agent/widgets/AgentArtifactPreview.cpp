/*
 * Builds the preview page once, in the constructor: an app bar with a back button over a scrolling
 * column of heading, result actions and the source text. The source's table flag picks the widget
 * for that text, and the other widget's pointer stays null. Links clicked in rendered Markdown
 * come back to openLink, which checks them before the page host sees them.
 */
#include "agent/widgets/AgentArtifactPreview.h"

#include "chat/widgets/AssistantMarkdown.h"
#include "core/Json.h"
#include "core/PageHost.h"
#include "search/SafeSearchUrl.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

AgentArtifactPreview::AgentArtifactPreview(AgentArtifactPreviewRequest request,
                                           AgentArtifactPreviewParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.results.host(this)) {
    namespace style = IosStyle::agentPreview;
    setObjectName(QStringLiteral("agent-artifact-preview"));
    // Stays empty, and the bar without a title, unless the artifact is an object whose name is a
    // string.
    QString name;
    if (const auto found = request.artifact.find("name");
        request.artifact.is_object() && found != request.artifact.end() && found->is_string()) {
        name = json::toQString(found->get_ref<const std::string&>());
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    outer->addWidget(iosAppBar({.title = name, .leading = back}, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(style::margin, style::margin, style::margin, style::margin);
    column->setSpacing(style::gap);
    column->addWidget(new WrappedText(QStringLiteral("i18n.agent_content_preview"),
                                      IosStyle::agentResult::error, &IosPalette::secondary, 0,
                                      false, body));
    actions_ = new AgentResultActions(request.task, request.artifact, parts.results, body);
    column->addWidget(actions_);
    // Callers must test the pointer they get from tableText or markdownText, as this choice is
    // made once and holds for the page's life.
    if (request.source.table) {
        table_ = new QLabel(body);
        // Plain text always: a file's content is never read as markup.
        table_->setTextFormat(Qt::PlainText);
        table_->setText(request.source.content);
        table_->setWordWrap(true);
        table_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // A fixed pitch keeps text that was aligned with spaces in line.
        table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        table_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(table_);
    } else {
        // The callback may hold this, because the Markdown widget is a descendant of the page and
        // goes with it.
        markdown_ = new AssistantMarkdown(
            request.source.content, true, [this](const QString& target) { openLink(target); },
            parts.images, body);
        column->addWidget(markdown_);
    }
    // Takes up the spare height, so a short text stays at the top.
    column->addStretch(1);
    // The scroll area takes ownership of body, which had no parent until now.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

// Defined here because the header only declares PageHost, and unique_ptr needs the full type to
// delete it.
AgentArtifactPreview::~AgentArtifactPreview() = default;

void AgentArtifactPreview::openLink(const QString& target) {
    // A target that fails the check yields no URL, so the click does nothing and shows no message.
    if (const std::optional<QUrl> url = safeSearchUrl(target)) {
        host_->openLink(url->toString(QUrl::FullyEncoded));
    }
}

AppPageRoute<std::monostate> agentArtifactPreviewRoute(AgentArtifactPreviewRequest request,
                                                       AgentArtifactPreviewParts parts) {
    // The closure owns its request and parts, so the route can outlive the caller's arguments.
    // They are copied into the page and not moved, which leaves them intact if the closure runs
    // again; the copies share one image loader.
    return appPageRoute<std::monostate>(
        [request = std::move(request), parts = std::move(parts)]() -> QWidget* {
            return new AgentArtifactPreview(request, parts);
        });
}
