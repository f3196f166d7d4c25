// The page that shows the text an agent task's file was made from: a table as selectable plain
// text, anything else as rendered Markdown whose remote images load on a click and whose links
// open only when they are safe web addresses. The file's result actions sit above the text.
#pragma once

#include "agent/widgets/AgentResultActions.h"
#include "core/PageRequests.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>

class AssistantMarkdown;
class PageHost;
class QLabel;

namespace markdown {
class ImageLoader;
}

namespace IosStyle::agentPreview {
inline constexpr int margin = 16;
inline constexpr int gap = 12;
} // namespace IosStyle::agentPreview

struct AgentArtifactPreviewParts {
    AgentResultParts results;
    std::shared_ptr<markdown::ImageLoader> images;
};

class AgentArtifactPreview final : public QWidget {
    Q_OBJECT
public:
    AgentArtifactPreview(AgentArtifactPreviewRequest request, AgentArtifactPreviewParts parts,
                         QWidget* parent = nullptr);
    ~AgentArtifactPreview() override;

    AgentResultActions* actions() const { return actions_; }
    // One of the two is set, by the source's kind.
    QLabel* tableText() const { return table_; }
    AssistantMarkdown* markdownText() const { return markdown_; }

    // Opens target in the browser when it is a safe web address; anything else is ignored.
    void openLink(const QString& target);

private:
    std::unique_ptr<PageHost> host_;
    AgentResultActions* actions_ = nullptr;
    QLabel* table_ = nullptr;
    AssistantMarkdown* markdown_ = nullptr;
};

AppPageRoute<std::monostate> agentArtifactPreviewRoute(AgentArtifactPreviewRequest request,
                                                       AgentArtifactPreviewParts parts);
