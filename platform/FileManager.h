// Showing a file in the system file manager. The program is started and not waited for.
#pragma once

#include <QCoroTask>
#include <QString>

class FileManager {
public:
    virtual ~FileManager() = default;
    // Starts the file manager with the file selected; false when it could not be started.
    virtual QCoro::Task<bool> showFile(QString absolutePath) = 0;
};

// Windows: explorer with "/select," and the quoted native path. Linux and other desktops: the
// freedesktop file manager interface over D-Bus, else the folder opened as a URL.
FileManager& systemFileManager();
