#include "HostClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>

#include <memory>
#include <optional>

namespace {

std::optional<QString> decodeUtf8(const std::string& bytes) {
    // Stateless: a sequence cut off at the end is an error too. An initial byte order mark is
    // text the application sent, so it is kept.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

bool writeHostClipboard(const runner::ClipboardContent& content) {
    const auto plain = decodeUtf8(content.plain);
    const auto html = decodeUtf8(content.html);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!plain || !html || clipboard == nullptr) {
        return false;
    }
    auto data = std::make_unique<QMimeData>();
    data->setText(*plain);
    data->setHtml(*html);
    clipboard->setMimeData(data.release()); // the clipboard takes ownership
    return true;
}
