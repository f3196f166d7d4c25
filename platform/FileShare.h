// The system share sheet for one file. The desktops this program is built for have none: there
// a copy is saved through the save dialog instead.
#pragma once

#include <QCoroTask>
#include <QRect>
#include <QString>

#include <optional>

class FileShare {
public:
    virtual ~FileShare() = default;
    virtual bool available() const = 0;
    // Hands the file with its type to the sheet, which points at anchor (window coordinates)
    // where the platform shows it beside something. Throws when the sheet could not be shown.
    virtual QCoro::Task<> share(QString path, QString mimeType, std::optional<QRect> anchor) = 0;
};

// The platform's share sheet: none on Windows, macOS builds without one, and Linux.
FileShare& systemFileShare();
