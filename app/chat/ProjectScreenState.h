// The project editor's controller: the three texts, the stored id, the knowledge documents,
// the error line and the busy flag. Guarded operations run one at a time: while one runs a new
// one is ignored, a format failure shows its own message and anything else the generic text.
#pragma once

#include "core/ChatProject.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class ChatStore;
class FileDialogs;
class PageHost;

struct ProjectScreenFields {
    QString name;
    QString instructions;
    QString memory;
    std::optional<qint64> projectId;
    std::vector<KnowledgeDocument> documents;
    std::optional<QString> error; // a key or a ready text
    bool busy = false;
};

class ProjectScreenState final : public QObject {
    Q_OBJECT
public:
    // store, host and files must outlive the controller; project is none for a new one.
    ProjectScreenState(ChatStore& store, PageHost& host, FileDialogs& files,
                       std::optional<ChatProject> project, QObject* parent = nullptr);

    const ProjectScreenFields& fields() const { return fields_; }
    // The fields as typed (their limits are the view's).
    void setName(const QString& name) { fields_.name = name; }
    void setInstructions(const QString& text) { fields_.instructions = text; }
    void setMemory(const QString& text) { fields_.memory = text; }

    // Loads the documents of a stored project.
    void start();
    // Stores the project, then closes the page.
    void save();
    // After a confirmation, deletes the project and closes the page.
    void deleteProject();
    // The note page, then the note as a document.
    void writeNote();
    // The file picker, then the file as a document.
    void importFile();
    // The document's viewer; from there, after a confirmation, deleting it.
    void openDocument(const KnowledgeDocument& document);

signals:
    void changed();

private:
    void run(const char* operation, std::function<QCoro::Task<>()> steps);
    QCoro::Task<> storeProject();
    QCoro::Task<> loadDocuments();
    QCoro::Task<bool> confirm(QString textKey);
    QCoro::Task<> addDocument(QString name, QString text);

    ChatStore& store_;
    PageHost& host_;
    FileDialogs& files_;
    ProjectScreenFields fields_;
};
