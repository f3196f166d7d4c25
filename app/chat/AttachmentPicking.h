// How files reach the composer besides the file dialog: one image from the phone's photo
// library, and the files dropped onto the desktop window.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class BookmarkAccess;
class ImagePicker;

// One dropped entry. isFolder holds for anything that is not a plain file (a folder, a broken
// link, a device); a link to a file counts as the file.
struct DroppedItem {
    QString path;
    bool isFolder = false;
    QByteArray bookmark; // security-scoped (macOS); empty when absent
    friend bool operator==(const DroppedItem&, const DroppedItem&) = default;
};

// The image picked, as a list of at most one path; empty when the user cancelled. Fails with
// AttachmentException "i18n.attachment_count_limit" when remaining is below 1, before the
// picker opens.
QCoro::Task<QStringList> pickChatImages(int remaining, ImagePicker& picker);

using DroppedImport = std::function<QCoro::Task<>(QList<DroppedItem>)>;

// Refuses anything but plain files, opens the items' bookmarks in order, runs the import and
// closes the opened bookmarks in reverse order, whatever the import did. A failing import's
// failure is passed on after that.
QCoro::Task<> importDroppedChatFiles(QList<DroppedItem> items, DroppedImport importOp,
                                     BookmarkAccess& access);
