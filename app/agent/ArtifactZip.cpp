#include "agent/ArtifactZip.h"

#include "core/Clock.h"
#include "core/Errors.h"

#include <zip.h>

#include <ctime>
#include <memory>
#include <vector>

namespace artifactText {
namespace {

// Regular file, rw-r--r--, in the upper half as Unix tools read it.
constexpr zip_uint32_t unixFileAttributes = 0100644u << 16;

struct ZipErrorHolder {
    zip_error_t error;
    ZipErrorHolder() { zip_error_init(&error); }
    ~ZipErrorHolder() { zip_error_fini(&error); }
    ZipErrorHolder(const ZipErrorHolder&) = delete;
    ZipErrorHolder& operator=(const ZipErrorHolder&) = delete;
};

struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using OwnedSource = std::unique_ptr<zip_source_t, SourceDeleter>;

// An archive not yet closed is discarded, which writes nothing.
struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using OwnedArchive = std::unique_ptr<zip_t, ArchiveDeleter>;

[[noreturn]] void failWith(zip_error_t* error) {
    throw AppException(QString::fromUtf8(zip_error_strerror(error)));
}

[[noreturn]] void failWith(zip_t* archive) {
    throw AppException(QString::fromUtf8(zip_strerror(archive)));
}

void addPart(zip_t* archive, const QByteArray& path, const QByteArray& bytes, time_t mtime) {
    // The bytes stay alive until the archive is closed; the source does not copy them.
    zip_source_t* source =
        zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    if (source == nullptr)
        failWith(archive);
    const zip_int64_t index = zip_file_add(archive, path.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        failWith(archive);
    }
    const auto entry = zip_uint64_t(index);
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, unixFileAttributes) !=
            0 ||
        zip_file_set_mtime(archive, entry, mtime, 0) != 0)
        failWith(archive);
}

QByteArray readAll(zip_source_t* source) {
    if (zip_source_open(source) != 0)
        failWith(zip_source_error(source));
    QByteArray out;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t read = zip_source_read(source, buffer, sizeof buffer);
        if (read < 0) {
            const QString message = QString::fromUtf8(zip_error_strerror(zip_source_error(source)));
            zip_source_close(source);
            throw AppException(message);
        }
        if (read == 0)
            break;
        out.append(buffer, qsizetype(read));
    }
    zip_source_close(source);
    return out;
}

} // namespace

QByteArray zip(const QList<ZipPart>& parts, const Clock& clock) {
    // libzip removes an archive without entries instead of writing one; the empty archive is
    // its end record alone.
    if (parts.isEmpty())
        return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    ZipErrorHolder error;
    OwnedSource memory(zip_source_buffer_create(nullptr, 0, 0, &error.error));
    if (!memory)
        failWith(&error.error);
    OwnedArchive archive(zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error.error));
    if (!archive)
        failWith(&error.error);
    // The archive now holds the source and frees it when it closes; one more reference keeps
    // it for reading the bytes back.
    zip_source_keep(memory.get());

    std::vector<QByteArray> texts;
    texts.reserve(std::size_t(parts.size()));
    const auto mtime = time_t(clock.nowMs() / 1000);
    for (const ZipPart& part : parts) {
        texts.push_back(part.text.toUtf8());
        addPart(archive.get(), part.path.toUtf8(), texts.back(), mtime);
    }
    if (zip_close(archive.get()) != 0)
        failWith(archive.get());
    (void)archive.release();
    return readAll(memory.get());
}

QByteArray zip(const QList<ZipPart>& parts) {
    return zip(parts, systemClock());
}

} // namespace artifactText
