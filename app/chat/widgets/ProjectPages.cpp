/*
 * Wraps the constructor of each project page in a route, so that callers get a typed result
 * without including the page classes. The page is created inside the lambda, which owns its copies
 * of the request and the host factory but holds the store only by reference.
 */
#include "chat/widgets/ProjectPages.h"

#include "chat/widgets/KnowledgeDocumentPage.h"
#include "chat/widgets/KnowledgeNotePage.h"
#include "chat/widgets/ProjectScreen.h"
#include "chat/widgets/ProjectsScreen.h"

AppPageRoute<ProjectSelection> projectsScreenRoute(ChatStore& store, PageHostFactory host,
                                                   ProjectsScreenRequest request) {
    return appPageRoute<ProjectSelection>([&store, host = std::move(host), request]() -> QWidget* {
        return new ProjectsScreen(store, host, request.pickOnly, request.showUngrouped);
    });
}

AppPageRoute<std::monostate> projectScreenRoute(ProjectPagesParts parts,
                                                ProjectEditorRequest request) {
    // Moving parts takes over the host factory, while its store and dialogs members are references
    // and go on naming the caller's objects.
    return appPageRoute<std::monostate>(
        [parts = std::move(parts), request = std::move(request)]() -> QWidget* {
            return new ProjectScreen(parts, request.project);
        });
}

AppPageRoute<KnowledgeNote> knowledgeNoteRoute() {
    return appPageRoute<KnowledgeNote>([]() -> QWidget* { return new KnowledgeNotePage; });
}

AppPageRoute<bool> knowledgeDocumentRoute(PageHostFactory host, KnowledgeDocumentRequest request) {
    return appPageRoute<bool>([host = std::move(host), request = std::move(request)]() -> QWidget* {
        return new KnowledgeDocumentPage(request.name, request.text, host);
    });
}
