// The chat list's filter and the project picker's answer: one project, or no project with a
// flag that limits the list to the chats outside projects (off: all chats).
#pragma once

#include <QtGlobal>

#include <optional>

struct ProjectSelection final {
    std::optional<qint64> projectId;
    bool ungroupedOnly = false;

    static ProjectSelection allChats() { return {}; }

    friend bool operator==(const ProjectSelection&, const ProjectSelection&) = default;
};
