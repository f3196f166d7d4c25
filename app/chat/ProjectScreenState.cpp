/*
 * Edits a project and its knowledge documents through coroutines. Loading and changing stored data
 * goes through run, which holds the busy flag for the whole operation, turns exceptions into the
 * error text and emits changed at both ends. Deleting, writing a note and viewing a document first
 * wait for the user outside run and enter it only for the change itself. After an await, the guard
 * is tested before members are used again.
 */
#include "chat/ProjectScreenState.h"

#include "chat/KnowledgeFile.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "platform/FileDialogs.h"

ProjectScreenState::ProjectScreenState(ChatStore& store, PageHost& host, FileDialogs& files,
                                       std::optional<ChatProject> project, QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host)
    , files_(files) {
    if (project) {
        fields_.name = project->name;
        fields_.instructions = project->instructions;
        fields_.memory = project->memory;
        fields_.projectId = project->id;
    }
}

void ProjectScreenState::start() {
    // A new project has no id and so no documents to load.
    if (fields_.projectId) {
        run("project documents", [this] { return loadDocuments(); });
    }
}

void ProjectScreenState::run(const char* operation, std::function<QCoro::Task<>()> steps) {
    if (fields_.busy) {
        return;
    }
    // Set before the launch, so that a second operation is turned away from the first moment on.
    fields_.busy = true;
    fields_.error.reset();
    emit changed();
    // The closure keeps steps for the whole wait: steps that are coroutines themselves read their
    // captures from it after each suspension.
    launch(logChat, operation, [this, operation, steps = std::move(steps)]() -> QCoro::Task<> {
        const Guard guard(this);
        std::optional<QString> error;
        try {
            auto task = steps();
            co_await std::move(task);
        } catch (const FormatException& failure) {
            error = failure.message();
        } catch (...) {
            logSwallowed(logChat(), operation, std::current_exception());
            error = QStringLiteral("i18n.project_operation_failed");
        }
        // The outcome is held in a local until here, because fields_ may be touched only once the
        // guard has been tested.
        if (!guard) {
            co_return;
        }
        fields_.busy = false;
        if (error) {
            fields_.error = std::move(error);
        }
        emit changed();
    });
}

QCoro::Task<> ProjectScreenState::storeProject() {
    const Guard guard(this);
    auto saving =
        store_.saveProject(fields_.name, fields_.instructions, fields_.memory, fields_.projectId);
    const qint64 id = co_await std::move(saving);
    if (guard) {
        // A new project passes no id when it is stored; from here on, later saves and added
        // documents use the one it was given.
        fields_.projectId = id;
    }
}

QCoro::Task<> ProjectScreenState::loadDocuments() {
    const Guard guard(this);
    if (!fields_.projectId) {
        co_return;
    }
    auto documents = co_await store_.knowledgeDocuments(*fields_.projectId);
    if (guard) {
        fields_.documents = std::move(documents);
    }
}

QCoro::Task<bool> ProjectScreenState::confirm(QString textKey) {
    HostAlert alert;
    alert.title = HostText::key(QStringLiteral("i18n.delete"));
    alert.text = HostText::key(std::move(textKey));
    // The order counts: confirm tells the answers apart by their index in this list.
    alert.actions = {{HostText::key(QStringLiteral("i18n.cancel"))},
                     {HostText::key(QStringLiteral("i18n.delete")), true}};
    auto asking = host_.showAlert(std::move(alert));
    const std::optional<int> chosen = co_await std::move(asking);
    // Only index 1, the delete action, confirms. Cancel is 0, and no answer at all also compares
    // unequal to 1.
    co_return chosen == 1;
}

QCoro::Task<> ProjectScreenState::addDocument(QString name, QString text) {
    const Guard guard(this);
    // A document needs a project id, so the project is stored first. This gives a new project its
    // id and also saves the three texts as typed so far.
    co_await storeProject();
    if (!guard || !fields_.projectId) {
        co_return;
    }
    auto adding = store_.addKnowledge(*fields_.projectId, std::move(name), std::move(text));
    co_await std::move(adding);
    if (!guard) {
        co_return;
    }
    // The reload belongs to the same operation, so busy ends only when the new document is in the
    // list.
    co_await loadDocuments();
}

void ProjectScreenState::save() {
    run("project save", [this]() -> QCoro::Task<> {
        const Guard guard(this);
        // If storing throws, closePage is not reached: run shows the error and the page stays open
        // with what was typed.
        co_await storeProject();
        if (guard) {
            host_.closePage({});
        }
    });
}

void ProjectScreenState::deleteProject() {
    // Checked before asking, so the user gets no question about a project that is not stored or
    // while an operation runs.
    if (!fields_.projectId || fields_.busy) {
        return;
    }
    launch(logChat, "project delete", [this]() -> QCoro::Task<> {
        const Guard guard(this);
        auto confirming = confirm(QStringLiteral("i18n.delete_project_detail"));
        const bool confirmed = co_await std::move(confirming);
        if (!guard || !confirmed) {
            co_return;
        }
        // run tests busy again, since another operation may have started while the question was
        // open.
        run("project delete", [this]() -> QCoro::Task<> {
            const Guard guard(this);
            co_await store_.deleteProject(*fields_.projectId);
            if (guard) {
                host_.closePage({});
            }
        });
    });
}

void ProjectScreenState::writeNote() {
    // The note page is opened outside run, so the controller is not busy while the user writes.
    launch(logChat, "knowledge note", [this]() -> QCoro::Task<> {
        const Guard guard(this);
        auto writing = host_.open(KnowledgeNoteRequest{});
        std::optional<KnowledgeNote> note = co_await std::move(writing);
        if (!guard || !note) {
            co_return;
        }
        // This lambda is not a coroutine: it hands copies of both texts to addDocument, whose task
        // then owns them.
        run("knowledge note",
            [this, note = std::move(*note)] { return addDocument(note.name, note.content); });
    });
}

void ProjectScreenState::importFile() {
    // Here the file picker is part of the operation, so busy holds while it is open. Leaving it
    // without a file ends the operation with no error.
    run("knowledge import", [this]() -> QCoro::Task<> {
        const Guard guard(this);
        auto picking = files_.pickFile();
        const std::optional<QString> path = co_await std::move(picking);
        if (!guard || !path) {
            co_return;
        }
        auto reading = knowledgeFile::read(*path);
        QString text = co_await std::move(reading);
        if (!guard) {
            co_return;
        }
        auto adding = addDocument(knowledgeFile::documentName(*path), std::move(text));
        co_await std::move(adding);
    });
}

void ProjectScreenState::openDocument(const KnowledgeDocument& document) {
    // The document is captured as a copy, because a reload replaces fields_.documents and a
    // reference into it would dangle.
    launch(logChat, "knowledge document", [this, document]() -> QCoro::Task<> {
        const Guard guard(this);
        auto reading = store_.knowledgeText(document.id);
        QString text = co_await std::move(reading);
        if (!guard) {
            co_return;
        }
        auto viewing = host_.open(KnowledgeDocumentRequest{document.name, std::move(text)});
        const std::optional<bool> removal = co_await std::move(viewing);
        // Both an answer of false and a viewer closed without an answer end here; only true asks
        // for the deletion.
        if (!guard || removal != true) {
            co_return;
        }
        auto confirming = confirm(QStringLiteral("i18n.knowledge_delete_detail"));
        const bool confirmed = co_await std::move(confirming);
        if (!guard || !confirmed) {
            co_return;
        }
        run("knowledge delete", [this, id = document.id]() -> QCoro::Task<> {
            const Guard guard(this);
            co_await store_.deleteKnowledge(id);
            if (guard) {
                co_await loadDocuments();
            }
        });
    });
}
