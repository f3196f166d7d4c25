// A project (a row of projects) and one document of its knowledge base as listed.
#pragma once

#include <QString>

struct ChatProject {
    qint64 id = 0;
    QString name;
    QString instructions;
    QString memory; // facts about the user for this project, sent as data

    friend bool operator==(const ChatProject&, const ChatProject&) = default;
};

struct KnowledgeDocument {
    qint64 id = 0;
    QString name;
    qint64 characters = 0; // code points of the content

    friend bool operator==(const KnowledgeDocument&, const KnowledgeDocument&) = default;
};
