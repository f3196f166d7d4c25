/*
 * Shows a document's text under an app bar with back, copy and delete, choosing the view by the
 * ending of the name. Links in rendered Markdown come back to openLink, and both links and copying
 * go through the page host made in the constructor. Back closes the page without a result, while
 * delete closes it with one and leaves the removal to the receiver.
 */
#include "chat/widgets/KnowledgeDocumentPage.h"

#include "chat/WebLink.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "ui/AppRoutes.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

KnowledgeDocumentPage::KnowledgeDocumentPage(
    QString name, QString text, std::function<std::unique_ptr<PageHost>(QWidget*)> host,
    QWidget* parent)
    : QWidget(parent)
    , host_(host(this))
    , text_(std::move(text)) {
    setObjectName(QStringLiteral("knowledge-document"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    copy_ = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::copy), [this] { copy(); },
        QStringLiteral("i18n.copy_message"));
    delete_ = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::trash), [this] { appRoutes::closeWith(this, true); },
        QStringLiteral("i18n.delete"));
    outer->addWidget(
        iosAppBar({.title = name, .actions = {copy_, delete_}, .leading = back}, this));
    const int margin = IosStyle::projectPage::margin;
    if (isMarkdownName(name)) {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The viewport and the body paint no ground of their own, so the colour from paintEvent
        // shows through.
        scroll->viewport()->setAutoFillBackground(false);
        auto* body = new QWidget;
        body->setAutoFillBackground(false);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(margin, margin, margin, margin);
        auto* markdown = new AssistantMarkdown(
            text_, false, [this](const QString& target) { openLink(target); }, {}, body);
        column->addWidget(markdown);
        // Takes the spare height, so a short document stays at the top.
        column->addStretch(1);
        scroll->setWidget(body);
        content_ = markdown;
        outer->addWidget(scroll, 1);
    } else {
        auto* plain = new QPlainTextEdit(this);
        plain->setReadOnly(true);
        plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        plain->setFrameShape(QFrame::NoFrame);
        plain->setFont(IosStyle::font(IosStyle::projectPage::document));
        plain->setPlainText(text_);
        // The margin belongs to the document, so it scrolls with the text.
        plain->document()->setDocumentMargin(margin);
        content_ = plain;
        outer->addWidget(plain, 1);
    }
}

// Defined here because the header just declares PageHost, and unique_ptr needs the full type to
// delete it.
KnowledgeDocumentPage::~KnowledgeDocumentPage() = default;

// "README.MD" counts as Markdown, "notes.md.txt" does not.
bool KnowledgeDocumentPage::isMarkdownName(const QString& name) {
    const QString lowered = name.toLower();
    return lowered.endsWith(QLatin1String(".md")) || lowered.endsWith(QLatin1String(".markdown"));
}

void KnowledgeDocumentPage::openLink(const QString& target) {
    const std::optional<QUrl> url = webLink(target);
    // A target that is no web link is dropped without a notice; the notice is for a link the host
    // failed to open.
    if (!url) {
        return;
    }
    if (!host_->openLink(url->toString())) {
        host_->showSnackBar(HostText::key(QStringLiteral("i18n.unable_to_open_this_link")));
    }
}

void KnowledgeDocumentPage::copy() {
    launch(logChat, "knowledge copy", [this]() -> QCoro::Task<> {
        // Copies the source text, so a Markdown document keeps its marks.
        auto copying = host_->copyText(text_);
        co_await std::move(copying);
    });
}

void KnowledgeDocumentPage::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}
