// The library's list as Qt's views read it: each day's header followed by that day's files, so
// a view builds only the rows it shows.
#pragma once

#include "settings/LibraryFiles.h"

#include <QAbstractListModel>
#include <QDateTime>

#include <vector>

class LibraryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        isHeaderRole = Qt::UserRole + 1,
        topicRole,    // a file's chat title
        sizeRole,     // a file's size text
        fileNameRole, // a file's stored name
        mimeTypeRole,
    };

    explicit LibraryListModel(QObject* parent = nullptr);

    // The days as grouped, their headers read for now.
    void setDays(QList<LibraryDay> days, QDateTime now);
    // Reads the headers again, after a change of language.
    void retranslate();

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: a header's upper-cased label or a file's display name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The file of a row, or nullptr for a header.
    const StoredChatFile* fileAt(int row) const;

private:
    struct Entry {
        int day;
        int file; // -1 for the day's header
    };

    QList<LibraryDay> days_;
    QDateTime now_;
    QStringList labels_;
    std::vector<Entry> entries_;
};
