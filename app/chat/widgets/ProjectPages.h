// What the project pages are built from, and their routes: the project list, the editor, the
// note page and the document viewer.
#pragma once

#include "core/PageRequests.h"
#include "ui/AppRoutes.h"

#include <functional>
#include <memory>

class ChatStore;
class FileDialogs;
class PageHost;

// Makes a page's host once the page exists.
using PageHostFactory = std::function<std::unique_ptr<PageHost>(QWidget* page)>;

// What the editor is built from; the store and the dialogs must outlive every page.
struct ProjectPagesParts {
    ChatStore& store;
    FileDialogs& files;
    PageHostFactory host;
};

AppPageRoute<ProjectSelection> projectsScreenRoute(ChatStore& store, PageHostFactory host,
                                                   ProjectsScreenRequest request);
AppPageRoute<std::monostate> projectScreenRoute(ProjectPagesParts parts,
                                                ProjectEditorRequest request);
AppPageRoute<KnowledgeNote> knowledgeNoteRoute();
AppPageRoute<bool> knowledgeDocumentRoute(PageHostFactory host, KnowledgeDocumentRequest request);
