// The platform's file dialogs: one file of any type to open, and a place to save one under.
// Both open without a nested event loop; the task ends when the dialog closes.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The path of the file the user chose, or none when the dialog was cancelled or closed.
    virtual QCoro::Task<std::optional<QString>> pickFile() = 0;
    // The path the user chose to save a file under, proposing suggestedName; none on a cancel.
    // The dialog has already asked before an existing file is replaced.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) = 0;
};
