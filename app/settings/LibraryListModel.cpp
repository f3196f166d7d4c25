/*
 * Flattens days of files into one list of rows. setDays builds entries_, one pair of indices per
 * row, and labels_, one text per day; rowCount, fileAt and data answer from them. The indices and
 * labels refer to positions in days_, so the containers change together inside one model reset.
 */
#include "settings/LibraryListModel.h"

LibraryListModel::LibraryListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void LibraryListModel::setDays(QList<LibraryDay> days, QDateTime now) {
    beginResetModel();
    days_ = std::move(days);
    now_ = std::move(now);
    entries_.clear();
    // Two days with 2 and 1 files give {0,-1}, {0,0}, {0,1}, {1,-1}, {1,0}: five rows, with
    // headers at 0 and 3.
    for (int day = 0; day < days_.size(); ++day) {
        entries_.push_back({day, -1});
        for (int file = 0; file < days_.at(day).files.size(); ++file) {
            entries_.push_back({day, file});
        }
    }
    labels_.clear();
    for (const LibraryDay& day : std::as_const(days_)) {
        labels_.append(libraryDayLabel(day.day, now_).toUpper());
    }
    endResetModel();
}

void LibraryListModel::retranslate() {
    for (int day = 0; day < days_.size(); ++day) {
        // Uses the moment kept by setDays, so the wording changes but not the time it is measured
        // from.
        labels_[day] = libraryDayLabel(days_.at(day).day, now_).toUpper();
    }
    // Without rows the last index would be -1, which names no row.
    if (!entries_.empty()) {
        emit dataChanged(index(0), index(int(entries_.size()) - 1));
    }
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

const StoredChatFile* LibraryListModel::fileAt(int row) const {
    if (row < 0 || row >= int(entries_.size()) || entries_[row].file < 0) {
        return nullptr;
    }
    const Entry& entry = entries_[row];
    // Points into days_, so it must not be kept past the next setDays.
    return &days_.at(entry.day).files.at(entry.file);
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) {
        return {};
    }
    const StoredChatFile* file = fileAt(index.row());
    if (role == isHeaderRole) {
        return file == nullptr;
    }
    if (file == nullptr) {
        return role == Qt::DisplayRole ? QVariant(labels_.at(entries_[index.row()].day))
                                       : QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return file->attachment.name;
    case topicRole:
        return file->topicTitle;
    case sizeRole:
        return librarySizeText(file->attachment.size);
    case fileNameRole:
        return file->attachment.fileName;
    case mimeTypeRole:
        return file->attachment.mimeType;
    default:
        return {};
    }
}
