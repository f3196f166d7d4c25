/*
 * Turns accepted text into file bytes and answers extension, label and MIME type questions from
 * one constant table. encodeAgentArtifact checks the content first, encodes Markdown and CSV
 * inline, hands PDF to the built-in encoder while its slot is empty, and otherwise runs the
 * installed writer on a worker. The table and the writer slots are both indexed by the enum's
 * numeric value, so the enum and the table must keep the same order.
 */
#include "agent/AgentArtifactFormat.h"

#include "agent/AgentCsv.h"
#include "agent/DocxWriter.h"
#include "agent/PdfArtifact.h"
#include "agent/XlsxWriter.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "core/Worker.h"

#include <QLatin1String>

namespace {

struct FormatRow {
    AgentArtifactFormat::Value value;
    QLatin1String extension;
    QLatin1String label;
    QLatin1String mimeType;
    bool isTable;
};

constexpr std::array<FormatRow, 5> formatRows{{
    {AgentArtifactFormat::markdown, QLatin1String("md"), QLatin1String("Markdown"),
     QLatin1String("text/markdown"), false},
    {AgentArtifactFormat::csv, QLatin1String("csv"), QLatin1String("CSV"),
     QLatin1String("text/csv"), true},
    {AgentArtifactFormat::pdf, QLatin1String("pdf"), QLatin1String("PDF"),
     QLatin1String("application/pdf"), false},
    {AgentArtifactFormat::word, QLatin1String("docx"), QLatin1String("Word"),
     QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
     false},
    {AgentArtifactFormat::excel, QLatin1String("xlsx"), QLatin1String("Excel"),
     QLatin1String("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), true},
}};

// A row out of step with allAgentArtifactFormats stops the build; at run time formatRow would
// simply return another format's extension and MIME type.
static_assert([] {
    for (std::size_t i = 0; i < formatRows.size(); ++i) {
        if (formatRows[i].value != allAgentArtifactFormats[i])
            return false;
    }
    return true;
}());

const FormatRow& formatRow(AgentArtifactFormat format) {
    return formatRows[std::size_t(AgentArtifactFormat::Value(format))];
}

// Indexed by format; only the heavy formats' slots are ever set.
std::array<AgentArtifactWriter, 5>& writerSlots() {
    // Filled on first use, so word and excel have writers before any call of
    // setAgentArtifactWriter. The pdf slot starts empty, which encodeAgentArtifact takes as the
    // choice of the built-in encoder.
    static std::array<AgentArtifactWriter, 5> writers = [] {
        std::array<AgentArtifactWriter, 5> installed;
        installed[std::size_t(AgentArtifactFormat::word)] = artifactWriters::docx;
        installed[std::size_t(AgentArtifactFormat::excel)] = artifactWriters::xlsx;
        return installed;
    }();
    return writers;
}

constexpr qsizetype maxArtifactUtf8Bytes = 120'000;

bool isXmlCharacter(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// One pass: every code point is one XML 1.0 allows (a lone surrogate is not) and the UTF-8 form
// fits the limit, counted without building it.
bool isAcceptableContent(const QString& content) {
    if (text::isBlank(content))
        return false;
    qsizetype utf8Bytes = 0;
    const qsizetype size = content.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = content[i];
        char32_t codePoint = unit.unicode();
        // A valid pair moves i past its low half and counts as one code point. An unpaired
        // surrogate keeps its value between 0xD800 and 0xDFFF, which isXmlCharacter refuses.
        if (unit.isHighSurrogate() && i + 1 < size && content[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, content[++i]);
        }
        if (!isXmlCharacter(codePoint))
            return false;
        // For example, "é" (U+00E9) adds 2 and "€" (U+20AC) adds 3, so 40,000 euro signs make
        // exactly 120,000 bytes and pass, while one more character is refused.
        utf8Bytes += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (utf8Bytes > maxArtifactUtf8Bytes)
            return false;
    }
    return true;
}

} // namespace

QString AgentArtifactFormat::extension() const {
    return formatRow(*this).extension;
}

QString AgentArtifactFormat::label() const {
    return formatRow(*this).label;
}

QString AgentArtifactFormat::mimeType() const {
    return formatRow(*this).mimeType;
}

bool AgentArtifactFormat::isTable() const {
    return formatRow(*this).isTable;
}

std::optional<AgentArtifactFormat> AgentArtifactFormat::forName(const QString& name) {
    const QString lower = name.toLower();
    for (const FormatRow& row : formatRows) {
        // The dot is part of the match: "Report.PDF" gives pdf, "reportpdf" gives nothing.
        if (lower.endsWith(u'.' + QString(row.extension)))
            return row.value;
    }
    return std::nullopt;
}

void setAgentArtifactWriter(AgentArtifactFormat format, AgentArtifactWriter writer) {
    writerSlots()[std::size_t(AgentArtifactFormat::Value(format))] = std::move(writer);
}

QCoro::Task<QByteArray> encodeAgentArtifact(AgentArtifactFormat format, QString content) {
    if (!isAcceptableContent(content))
        throw FormatException(QStringLiteral("Artifact content"));
    switch (format) {
    case AgentArtifactFormat::markdown:
        co_return content.toUtf8();
    case AgentArtifactFormat::csv:
        co_return safeAgentCsv(content).toUtf8();
    case AgentArtifactFormat::pdf:
        // With a writer installed, PDF leaves the switch for the shared worker path. content is
        // moved from only on the branch that returns, so that path still has it.
        if (!writerSlots()[std::size_t(AgentArtifactFormat::pdf)]) {
            auto encoding = encodePdfArtifact(std::move(content));
            co_return co_await std::move(encoding);
        }
        break;
    case AgentArtifactFormat::word:
    case AgentArtifactFormat::excel:
        break;
    }
    // Copied out of the slot, so a later setAgentArtifactWriter cannot replace the function while
    // the worker thread is running it.
    AgentArtifactWriter writer = writerSlots()[std::size_t(AgentArtifactFormat::Value(format))];
    if (!writer)
        throw FormatException(QStringLiteral("Artifact format"));
    // Named and moved in: a closure with members must not be a temporary in a co_await.
    auto job = [writer = std::move(writer), content = std::move(content)] {
        return writer(content);
    };
    co_return co_await worker::run(std::move(job));
}
