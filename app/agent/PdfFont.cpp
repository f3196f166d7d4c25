#include "agent/PdfFont.h"

#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/Worker.h"

#include <QFile>
#include <QFontDatabase>
#include <QFuture>
#include <QList>
#include <QRawFont>

#include <QCoroFuture>

#include <exception>
#include <mutex>
#include <utility>

namespace {

AppException pdfFontError() {
    return AppException(QStringLiteral("PDF font"));
}

std::optional<QByteArray> readPdfFontFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Face 0 must draw both scripts, or a document would show boxes for one of them.
bool isPdfFontFace(const QByteArray& bytes) {
    const QRawFont face(bytes, 12);
    return face.isValid() && face.supportsCharacter(u'A') && face.supportsCharacter(QChar(0x4E2D));
}

} // namespace

// The outcome of one read, written by the worker thread and read by every waiting load under the
// mutex, which orders the two for the thread sanitizer as well.
struct PdfFont::Load {
    QFuture<void> done;
    std::mutex mutex;
    QByteArray bytes;
    std::exception_ptr error;
};

PdfFont::PdfFont(QString path, Reader reader)
    : path_(std::move(path))
    , reader_(std::move(reader)) {}

PdfFont& PdfFont::shared() {
    static PdfFont font(appPaths::assetsDir() + QStringLiteral("/fonts/wqy-microhei.ttc"),
                        readPdfFontFile);
    return font;
}

QCoro::Task<QByteArray> PdfFont::load() {
    // A copy: QCoro's promise moves from any non-const lvalue handed to co_return.
    if (bytes_)
        co_return QByteArray(*bytes_);
    std::shared_ptr<Load> load = pending_;
    if (!load) {
        load = std::make_shared<Load>();
        // The registration runs here too, so the UI thread never waits for the font database.
        auto job = [load, path = path_, reader = reader_] {
            QByteArray bytes;
            std::exception_ptr error;
            try {
                std::optional<QByteArray> read = reader(path);
                if (!read)
                    throw pdfFontError();
                (void)family(*read);
                bytes = std::move(*read);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(load->mutex);
            load->bytes = std::move(bytes);
            load->error = error;
        };
        load->done = worker::detail::start(std::move(job));
        pending_ = load;
    }
    QFuture<void> done = load->done;
    co_await done;
    QByteArray bytes;
    std::exception_ptr error;
    {
        const std::lock_guard lock(load->mutex);
        bytes = load->bytes;
        error = load->error;
    }
    if (pending_ == load) {
        pending_.reset();
        if (!error)
            bytes_ = bytes;
    }
    if (error)
        std::rethrow_exception(error);
    co_return bytes;
}

QString PdfFont::family(const QByteArray& bytes) {
    static std::mutex mutex;
    static QList<std::pair<QByteArray, QString>> registered;
    const std::lock_guard lock(mutex);
    for (const auto& [known, family] : std::as_const(registered)) {
        if (known.size() == bytes.size() &&
            (known.constData() == bytes.constData() || known == bytes))
            return family;
    }
    // Registered before the face is checked: the check needs the font database, which the
    // registration sets up when this thread is the first to use it.
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty() || !isPdfFontFace(bytes)) {
        if (id >= 0)
            QFontDatabase::removeApplicationFont(id);
        throw pdfFontError();
    }
    registered.append({bytes, families.first()});
    return families.first();
}
