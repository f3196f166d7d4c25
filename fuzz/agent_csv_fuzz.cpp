// The model's CSV text is outside input: any text must read or fail with a format error, and
// whatever the safe rewrite gives must read again to as many rows of as many fields. The Excel
// writer must give a package of its six parts or fail with a format error of its own.
#include "agent/AgentCsv.h"
#include "agent/XlsxWriter.h"
#include "core/Errors.h"
#include "support/FuzzCheck.h"
#include "support/ZipEntries.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

std::optional<QList<QStringList>> readCsv(const QString& text) {
    try {
        return parseAgentCsv(text);
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Read as UTF-16, so lone surrogates and NUL reach the reader too.
    const QString text(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const std::optional<QList<QStringList>> rows = readCsv(text);
    if (!rows)
        return 0;
    const std::optional<QList<QStringList>> again = readCsv(safeAgentCsv(text));
    check(again.has_value());
    check(again->size() == rows->size());
    for (qsizetype i = 0; i < rows->size(); ++i)
        check((*again)[i].size() == (*rows)[i].size());
    try {
        const auto parts = testsupport::zipEntries(artifactWriters::xlsx(text));
        check(parts.has_value() && parts->size() == 6);
    } catch (const FormatException& error) {
        check(error.message() == QLatin1String("Spreadsheet size") ||
              error.message() == QLatin1String("Spreadsheet cell too tall; split into rows"));
    }
    return 0;
}
