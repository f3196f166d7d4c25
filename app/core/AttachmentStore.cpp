/*
 * Copies picked files into one folder under random names, and reads, checks and deletes them
 * there. An import reads the source within a size limit, detects its type from the content,
 * compresses images and writes the result under a fresh UUID name. The returned ChatAttachment is
 * the record that later reads and deletions work from, and file() turns it into a path after
 * checking its name. File work goes through worker::run while the public coroutines await it.
 * Files that no record names are left for removeOrphans(), which spares recent ones.
 */
#include "core/AttachmentStore.h"

#include "chat/ChatContext.h"
#include "core/AppPaths.h"
#include "core/FailureLog.h"
#include "core/ImageCompression.h"
#include "core/Logging.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "core/Worker.h"
#include "platform/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <filesystem>
#include <system_error>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kUnavailable = QStringLiteral("i18n.attachment_unavailable");
const QString kTooLarge = QStringLiteral("i18n.attachment_too_large");
const QString kFolderUnwritable = QStringLiteral("i18n.attachment_folder_unwritable");

// One mebibyte, the most that a single read asks for.
constexpr qint64 kChunkBytes = 1 << 20;

bool isImageType(const std::optional<QString>& type) {
    return type && type->startsWith(u"image/");
}

// What the worker hands back to importFile(). The text check and token estimate are made there
// too, so decoding a large file does not hold up the awaiting thread.
struct SourceContent {
    QByteArray bytes;
    std::optional<QString> leadingType; // of the first 16 bytes
    std::optional<qint64> textTokens;   // when the content is plain text
};

// Appends the rest of the file in chunks and stops as soon as bytes would exceed limit. The
// buffer grows once to the file's size, not doubled past it while reading.
void readRest(QFile& file, QByteArray& bytes, qint64 limit) {
    // A sequential device has no meaningful size, so nothing is reserved for it.
    if (!file.isSequential()) {
        bytes.reserve(std::min<qint64>(file.size(), limit + 1));
    }
    while (true) {
        // One byte past the limit is asked for, to tell a file that just fits from one that is too
        // large. With a limit of 100 and 100 bytes held, one more is requested: an empty result
        // means the file fits, a byte makes 101 and throws. The request is never below 1, since
        // the loop throws once the limit is passed.
        const qint64 wanted = std::min<qint64>(kChunkBytes, limit + 1 - bytes.size());
        const QByteArray chunk = file.read(wanted);
        if (chunk.isEmpty()) {
            // An empty chunk means either the end of the file or a failed read; only the error
            // state tells them apart.
            if (file.error() != QFileDevice::NoError) {
                throw AttachmentException(kUnavailable);
            }
            break;
        }
        bytes.append(chunk);
        if (bytes.size() > limit) {
            throw AttachmentException(kTooLarge);
        }
    }
}

// Opens path for reading only when it is a regular file, links followed: a named pipe or a
// device would block the worker or never end. On POSIX systems the test is made on the opened
// descriptor (opened without blocking), so the path cannot be swapped in between.
void openRegularFile(QFile& file, const QString& path) {
#ifdef Q_OS_UNIX
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        throw AttachmentException(kUnavailable);
    }
    struct stat status {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    // The non-blocking flag served only the opening and is cleared again for the reads. QFile's
    // open comes last, so it takes over the descriptor only when every test has passed; on the
    // other paths it is closed here.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        throw AttachmentException(kUnavailable);
    }
#else
    file.setFileName(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        throw AttachmentException(kUnavailable);
    }
#endif
}

// Reads the source in chunks and stops as soon as it would exceed its limit.
SourceContent readSource(const QString& path) {
    QFile source;
    openRegularFile(source, path);
    // Sixteen bytes cover the longest signature sniffMimeType() looks for, the 12 bytes of WebP.
    // The limit can then be chosen before the bulk is read.
    QByteArray bytes = source.read(16);
    if (source.error() != QFileDevice::NoError) {
        throw AttachmentException(kUnavailable);
    }
    const auto leadingType = AttachmentStore::sniffMimeType(bytes);
    // Images have a limit of their own at this point because they are compressed later;
    // importFile() checks the stored size after that.
    const qint64 limit =
        isImageType(leadingType) ? AttachmentStore::imageReadLimit : AttachmentStore::fileReadLimit;
    // Refuses an oversized file before reading it. readRest() still counts, as the file can grow
    // meanwhile or have no known size.
    if (!source.isSequential() && source.size() > limit) {
        throw AttachmentException(kTooLarge);
    }
    readRest(source, bytes, limit);
    if (bytes.isEmpty()) {
        throw AttachmentException(QStringLiteral("i18n.attachment_empty"));
    }
    SourceContent content{std::move(bytes), leadingType, std::nullopt};
    // Only content without a known signature is tried as text, so a PDF made of plain characters
    // stays a PDF.
    if (!AttachmentStore::sniffMimeType(content.bytes)) {
        if (const auto text = AttachmentStore::plainText(content.bytes)) {
            content.textTokens =
                ChatContext::estimateTokens(*text) + AttachmentStore::textTokenOverhead;
        }
    }
    return content;
}

// False when a file of that name exists already (it is never overwritten).
bool writeNewFile(const QString& folder, const QString& path, const QByteArray& bytes) {
    // The picked file was read in full: a failure from here on is our folder's (full or not
    // writable), never the picked file's.
    if (!QDir().mkpath(folder)) {
        throw AttachmentException(kFolderUnwritable);
    }
    // On false, importFile() draws another name and tries again.
    if (QFileInfo::exists(path)) {
        return false;
    }
    // Written under a temporary name and renamed into place when complete and flushed; a
    // failure removes the temporary file.
    QSaveFile out(path);
    // A short write counts as a failure too, so a truncated copy is not committed.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        throw AttachmentException(kFolderUnwritable);
    }
    if (!out.commit()) {
        QFile::remove(path);
        throw AttachmentException(kFolderUnwritable);
    }
    return true;
}

// Checks the stored file against its record before handing out the bytes, as it may have changed
// on disk since the import. The size must match exactly, a type with a signature must still show
// it, and text must still decode.
QByteArray readVerified(const QString& path, const ChatAttachment& attachment) {
    QFile stored;
    openRegularFile(stored, path);
    QByteArray bytes;
    readRest(stored, bytes, AttachmentStore::fileReadLimit);
    if (bytes.size() != attachment.size) {
        throw AttachmentException(kUnavailable);
    }
    const bool isText = attachment.mimeType == u"text/plain";
    // Generic files have no signature to compare and text has its own check below. For the others,
    // bytes without any known signature give no type, which also counts as a mismatch.
    if (!isText && !attachment.isGenericFile() &&
        AttachmentStore::sniffMimeType(bytes) != attachment.mimeType) {
        throw AttachmentException(kUnavailable);
    }
    if (isText && !text::decodeUtf8Strict(bytes)) {
        throw AttachmentException(QStringLiteral("i18n.attachment_text_encoding"));
    }
    return bytes;
}

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

[[noreturn]] void fileSystemFailure(const char* what, const std::error_code& error) {
    throw AppException(QString::fromLatin1(what) + QStringLiteral(": ") +
                       QString::fromStdString(error.message()));
}

// Deletes the files directly in the folder whose names are not in referenced and whose
// modification time lies before the cutoff. Any failure throws, and one during the listing does so
// before anything is deleted.
void sweepOrphans(const QString& folder, const QSet<QString>& referenced, qint64 cutoffMs) {
    namespace fs = std::filesystem;
    const fs::path root = nativePath(folder);
    std::error_code error;
    const auto rootStatus = fs::status(root, error);
    // A folder not yet created has nothing to sweep. This is tested before the error code, which
    // may be set for a missing path as well.
    if (rootStatus.type() == fs::file_type::not_found) {
        return;
    }
    if (error) {
        fileSystemFailure("cannot read the attachment folder", error);
    }
    if (!fs::is_directory(rootStatus)) {
        return;
    }
    // Listed first, deleted afterwards, so the listing never sees its own deletions.
    std::vector<fs::path> candidates;
    fs::directory_iterator it(root, error);
    if (error) {
        fileSystemFailure("cannot list the attachment folder", error);
    }
    // A failing increment turns the iterator into the end iterator, so the loop just stops; the
    // check after it tells that from a complete listing.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        // Looks at the entry itself, without following a link.
        const auto own = it->symlink_status(error);
        if (error) {
            fileSystemFailure("cannot read an attachment", error);
        }
        // Sub-folders (and links to folders) are never touched.
        std::error_code ignored;
        // The second test follows links. Its error is dropped, since a link whose target is gone
        // must not stop the sweep.
        if (fs::is_directory(own) || fs::is_directory(fs::status(path, ignored))) {
            continue;
        }
        if (!fs::is_regular_file(own) && !fs::is_symlink(own)) {
            continue;
        }
        const QString name = QFile::decodeName(path.filename().c_str());
        if (referenced.contains(name)) {
            continue;
        }
        const QFileInfo info(QFile::decodeName(path.c_str()));
        const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
        // A file exactly at the cutoff stays, and so does one whose time cannot be read. This
        // spares an attachment just imported whose record is not in referenced yet.
        if (modified.isValid() && modified.toMSecsSinceEpoch() < cutoffMs) {
            candidates.push_back(path);
        }
    }
    if (error) {
        fileSystemFailure("cannot list the attachment folder", error);
    }
    for (const auto& path : candidates) {
        // A false result without an error means the file was already gone, which is as good as
        // deleted.
        if (!fs::remove(path, error) && error) {
            fileSystemFailure("cannot delete an orphaned attachment", error);
        }
    }
}

} // namespace

AttachmentStore& AttachmentStore::instance() {
    // The folder is taken from appPaths once, at the first call, so appPaths::configure() has to
    // run earlier; later changes do not reach this store.
    static AttachmentStore store(
        QDir(appPaths::applicationSupportDir()).filePath(QStringLiteral("chat_attachments")));
    return store;
}

AttachmentStore::AttachmentStore(QString directory)
    : AttachmentStore(std::move(directory), systemUuids()) {}

// The cleaned path has no trailing slash (unless it is the root), so file() can append one. The
// UUID source is kept as a pointer and must outlive the store.
AttachmentStore::AttachmentStore(QString directory, UuidSource& uuids)
    : directory_(QDir::cleanPath(std::move(directory)))
    , uuids_(&uuids) {}

// A link is removed as a link: what it points to is never deleted.
void AttachmentStore::removeFolder(const QString& path) {
    const QFileInfo info(path);
    // Tested before exists(), which follows links: a link with a missing target would count as
    // absent and stay behind.
    if (info.isSymLink()) {
        if (!QFile::remove(path)) {
            throw AppException(QStringLiteral("cannot delete ") + path);
        }
        return;
    }
    if (info.exists() && !QDir(path).removeRecursively()) {
        throw AppException(QStringLiteral("cannot delete ") + path);
    }
}

QString AttachmentStore::agentDirectory() const {
    return directory_ + QStringLiteral("/agent_artifacts");
}

// Builds the path without touching the disk. importFile(), read() and deleteAttachments() all get
// their paths here, so a record with a malformed name throws before any file is opened or removed.
QString AttachmentStore::file(const ChatAttachment& attachment) const {
    if (!isValidFileName(attachment.fileName)) {
        throw AttachmentException(kUnavailable);
    }
    return directory_ + QLatin1Char('/') + attachment.fileName;
}

// The whole name must be 36 lower-case hex digits or dashes, a dot and one of the listed
// extensions. No path separator fits the pattern, so a name that passes lies directly in the
// folder. The extensions are those extensionFor() returns; a new one has to be added in both
// places.
bool AttachmentStore::isValidFileName(const QString& fileName) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-f0-9-]{36}\\.(jpg|png|gif|webp|pdf|txt|bin)")));
    return pattern.match(fileName).hasMatch();
}

std::optional<QString> AttachmentStore::sniffMimeType(QByteArrayView bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        return QStringLiteral("image/jpeg");
    }
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        return QStringLiteral("image/png");
    }
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        return QStringLiteral("image/gif");
    }
    // RIFF is a container shared with other formats, so the marker at bytes 8 to 11 decides. The
    // size test comes first because sliced() requires the range to exist.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP") {
        return QStringLiteral("image/webp");
    }
    if (bytes.startsWith("%PDF-")) {
        return QStringLiteral("application/pdf");
    }
    return std::nullopt;
}

// Text is strict UTF-8 whose only control characters below 0x20 are tab, line feed and carriage
// return. A single zero byte is enough to make the file a binary one.
std::optional<QString> AttachmentStore::plainText(QByteArrayView bytes) {
    auto decoded = text::decodeUtf8Strict(bytes);
    if (!decoded) {
        return std::nullopt;
    }
    for (const QChar c : *decoded) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') {
            return std::nullopt;
        }
    }
    return decoded;
}

QString AttachmentStore::extensionFor(const QString& mimeType) {
    if (mimeType == u"image/jpeg") {
        return QStringLiteral("jpg");
    }
    if (mimeType == u"image/png") {
        return QStringLiteral("png");
    }
    if (mimeType == u"image/gif") {
        return QStringLiteral("gif");
    }
    if (mimeType == u"image/webp") {
        return QStringLiteral("webp");
    }
    if (mimeType == u"application/pdf") {
        return QStringLiteral("pdf");
    }
    if (mimeType == u"text/plain") {
        return QStringLiteral("txt");
    }
    return QStringLiteral("bin");
}

// Keeps what follows the last slash of either kind, so "C:\docs\a.txt" gives "a.txt". Without a
// separator the index is -1 and the whole name stays; a name ending in one becomes empty, which
// importFile() allows for.
QString AttachmentStore::cleanDisplayName(const QString& displayName) {
    const qsizetype separator = std::max(displayName.lastIndexOf(QLatin1Char('/')),
                                         displayName.lastIndexOf(QLatin1Char('\\')));
    QString name = displayName.mid(separator + 1);
    name.removeIf([](QChar c) { return c.unicode() < 0x20; });
    return name;
}

// Runs in a fixed order: read, settle the type, compress, check the size, then write. Nothing
// reaches the attachment folder until all the checks have passed.
QCoro::Task<ChatAttachment> AttachmentStore::importFile(QString sourcePath, QString displayName,
                                                        AttachmentImportOptions options) {
    // Every task is started in its own statement and then awaited: GCC 12 destroys a temporary
    // argument of a coroutine call (the job lambda) inside a co_await expression twice.
    auto reading = worker::run([sourcePath] { return readSource(sourcePath); });
    SourceContent content = co_await std::move(reading);

    std::optional<QString> type = content.leadingType;
    // Flat costs for images and documents; only plain text replaces this with its own estimate,
    // below.
    qint64 tokens = isImageType(type) ? imageTokens : documentTokens;
    // With imageOnly set, unrecognised content keeps no type and is refused below, instead of
    // becoming text or a generic file.
    if (!type && !options.imageOnly) {
        if (content.textTokens) {
            type = QStringLiteral("text/plain");
            tokens = *content.textTokens;
        } else {
            type = QStringLiteral("application/octet-stream");
        }
    }
    if (!type || (options.imageOnly && !isImageType(type))) {
        throw AttachmentException(QStringLiteral("i18n.attachment_unsupported_type"));
    }

    QByteArray stored = std::move(content.bytes);
    QString storedType = *type;
    if (isImageType(type)) {
        try {
            auto compressing = compressChatImage(std::move(stored), storedType);
            ChatImage image = co_await std::move(compressing);
            stored = std::move(image.bytes);
            storedType = std::move(image.mimeType);
        } catch (const std::exception&) {
            // The cause goes to the log only; the user gets one message for any image that cannot
            // be processed.
            logSwallowed(logStore(), "image compression", std::current_exception());
            throw AttachmentException(QStringLiteral("i18n.attachment_image_failed"));
        }
    }
    // Measured after compression, so a large photo passes when its compressed form fits.
    if (stored.size() > storedSizeLimit) {
        throw AttachmentException(kTooLarge);
    }

    const QString extension = extensionFor(storedType);
    QString name = cleanDisplayName(displayName);
    // When compression changed the format, the visible name follows it: "photo.png" stored as JPEG
    // becomes "photo.jpg". An image that kept its type keeps its name untouched.
    if (storedType.startsWith(u"image/") && storedType != content.leadingType) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        name = (dot < 0 ? name : name.left(dot)) + QLatin1Char('.') + extension;
    }

    // A name that is taken already is never overwritten: another one is drawn.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ChatAttachment attachment{name, uuids_->next() + QLatin1Char('.') + extension, storedType,
                                  stored.size(), tokens};
        const QString path = file(attachment);
        // A display name that was cleaned away entirely is replaced by the stored file name.
        if (attachment.name.isEmpty()) {
            attachment.name = attachment.fileName;
        }
        // The bytes are captured as a copy, because a taken name means another round with the same
        // content. QByteArray shares its data, so this copies no bytes.
        auto writing = worker::run(
            [folder = directory_, path, stored] { return writeNewFile(folder, path, stored); });
        const bool written = co_await std::move(writing);
        if (written) {
            co_return attachment;
        }
    }
    throw AttachmentException(kUnavailable);
}

QCoro::Task<QByteArray> AttachmentStore::read(ChatAttachment attachment) {
    const QString path = file(attachment);
    auto reading = worker::run([path, attachment] { return readVerified(path, attachment); });
    QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

// Works through the list one by one and stops at the first failure, with the earlier files already
// deleted. Repeating the call is fine, as a file that no longer exists counts as deleted.
QCoro::Task<> AttachmentStore::deleteAttachments(QList<ChatAttachment> attachments) {
    for (const auto& attachment : attachments) {
        const QString path = file(attachment);
        auto removing = worker::run([path] {
            if (!QFile::remove(path) && QFileInfo(path).isFile()) {
                throw AttachmentException(kUnavailable);
            }
        });
        co_await std::move(removing);
    }
}

// referenced holds bare file names, not paths; the sweep compares them with the names in the
// folder.
QCoro::Task<> AttachmentStore::removeOrphans(QSet<QString> referenced, qint64 cutoffMs) {
    auto sweeping = worker::run([folder = directory_, referenced = std::move(referenced),
                                 cutoffMs] { sweepOrphans(folder, referenced, cutoffMs); });
    co_await std::move(sweeping);
}

QCoro::Task<> AttachmentStore::deleteAgentTask(QString taskId) {
    // The id becomes part of a path that is deleted with all its contents, so anything but a
    // lower-case UUID is ignored without an error. An empty id, for one, would otherwise name the
    // folder of all tasks.
    if (!isLowerCaseUuidV4(taskId)) {
        co_return;
    }
    const QString path = agentDirectory() + QLatin1Char('/') + taskId;
    auto removing = worker::run([path] { removeFolder(path); });
    co_await std::move(removing);
}

// Removes the whole folder, the agent artifacts inside it included. The next import creates it
// again through mkpath().
QCoro::Task<> AttachmentStore::clear() {
    auto removing = worker::run([folder = directory_] { removeFolder(folder); });
    co_await std::move(removing);
}

// Checks the count first, then each size, then the sum. The limits themselves are allowed, and an
// empty selection passes.
void AttachmentStore::validateSelection(const QList<ChatAttachment>& attachments) {
    if (attachments.size() > selectionCountLimit) {
        throw AttachmentException(QStringLiteral("i18n.attachment_count_limit"));
    }
    qint64 total = 0;
    for (const auto& attachment : attachments) {
        if (attachment.size > storedSizeLimit) {
            throw AttachmentException(kTooLarge);
        }
        total += attachment.size;
    }
    if (total > selectionTotalLimit) {
        throw AttachmentException(QStringLiteral("i18n.attachment_total_limit"));
    }
}

QCoro::Task<> revealFileInManager(QString path) {
    auto revealing = revealFileInManager(std::move(path), systemFileManager());
    co_await std::move(revealing);
}

// The reference is used after the coroutine may have suspended, so the file manager must stay
// alive until the task ends.
QCoro::Task<> revealFileInManager(QString path, FileManager& fileManager) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw AttachmentException(kUnavailable);
    }
    // Passed as an absolute path, so a relative one is resolved against this process's working
    // directory.
    auto showing = fileManager.showFile(info.absoluteFilePath());
    if (!co_await std::move(showing)) {
        throw AttachmentException(QStringLiteral("i18n.library_path_failed"));
    }
}
