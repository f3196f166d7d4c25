// Reads a ZIP archive in memory back with libzip: the entries' names and contents in order, or
// none when the library cannot open it or an entry.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <zip.h>

#include <optional>
#include <utility>

namespace testsupport {

inline std::optional<QList<std::pair<QString, QByteArray>>> zipEntries(const QByteArray& archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (zip == nullptr) {
        zip_source_free(source);
        return std::nullopt;
    }
    QList<std::pair<QString, QByteArray>> entries;
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        zip_stat_t stat;
        zip_file_t* file = nullptr;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &stat) != 0 ||
            (file = zip_fopen_index(zip, zip_uint64_t(i), 0)) == nullptr) {
            ok = false;
            break;
        }
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        ok = zip_fread(file, bytes.data(), stat.size) == zip_int64_t(stat.size);
        zip_fclose(file);
        entries.append({QString::fromUtf8(stat.name), std::move(bytes)});
    }
    zip_discard(zip);
    if (!ok)
        return std::nullopt;
    return entries;
}

} // namespace testsupport
