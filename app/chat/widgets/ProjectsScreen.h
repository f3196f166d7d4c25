// The project list page: all chats and the chats outside projects as the mode allows, then the
// projects with their manage buttons and the new-project row.
#pragma once

#include "chat/widgets/ProjectPages.h"

#include <QWidget>

#include <memory>

class IosSection;
class PageHost;
class ProjectsScreenState;
class QVBoxLayout;

class ProjectsScreen final : public QWidget {
    Q_OBJECT
public:
    // store must outlive the page.
    ProjectsScreen(ChatStore& store, const PageHostFactory& host, bool pickOnly, bool showUngrouped,
                   QWidget* parent = nullptr);
    ~ProjectsScreen() override;

    ProjectsScreenState& state() const { return *state_; }
    IosSection* entriesSection() const { return entries_; }
    IosSection* projectsSection() const { return projects_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ProjectsScreenState> state_;
    QVBoxLayout* column_;
    IosSection* entries_ = nullptr;
    IosSection* projects_ = nullptr;
};
