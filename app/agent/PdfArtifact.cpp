#include "agent/PdfArtifact.h"

#include "agent/PdfFont.h"
#include "agent/PdfWriter.h"
#include "core/Worker.h"

QCoro::Task<QByteArray> encodePdfArtifact(QString content) {
    QByteArray font = co_await PdfFont::shared().load();
    // Named and moved in: a closure with members must not be a temporary in a co_await.
    auto job = [content = std::move(content), font = std::move(font)] {
        return artifactWriters::pdf(content, font);
    };
    co_return co_await worker::run(std::move(job));
}
