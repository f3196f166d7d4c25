// The one font every PDF document embeds: read from the assets on the first PDF of the process
// and kept for every later one, so that Chinese and Latin text print in the same face.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class PdfFont final {
public:
    // The whole file, or none when it cannot be read. Runs on a worker thread.
    using Reader = std::function<std::optional<QByteArray>(const QString& path)>;

    PdfFont(QString path, Reader reader);

    // The font's bytes, registered with the font database. The first call reads them on a worker
    // thread; calls made meanwhile share that read, later ones get the bytes at once. A missing
    // or unreadable file, or bytes that are no font, fail with AppException("PDF font") and the
    // next call reads again. UI thread only.
    QCoro::Task<QByteArray> load();

    // The process-wide font: "fonts/wqy-microhei.ttc" in the assets folder, read from disk.
    static PdfFont& shared();

    // The family of face 0 of these bytes, registering them with the font database the first
    // time they are seen. Fails with AppException("PDF font") for bytes that are no font with
    // Latin and Chinese letters. Any thread.
    static QString family(const QByteArray& bytes);

private:
    struct Load;

    QString path_;
    Reader reader_;
    std::optional<QByteArray> bytes_;
    std::shared_ptr<Load> pending_;
};
