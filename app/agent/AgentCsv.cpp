/*
 * Text is read into rows of fields in one forward pass, and the rewriting function builds its
 * quoted output from those rows. The reader carries two flags from step to step, one for being
 * inside quotes and one for having just left them. Plain text is copied a run at a time, so the
 * position moves on at each pass. Since the rewrite parses everything before it writes, malformed
 * text throws before any output is built.
 */
#include "agent/AgentCsv.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <utility>

namespace {

constexpr char16_t csvQuote = u'"';

bool isCsvLineEnd(QChar unit) {
    return unit == u'\n' || unit == u'\r';
}

// The end of a run of units that are neither a quote, a comma nor a line end.
qsizetype plainRunEnd(QStringView text, qsizetype from) {
    const qsizetype size = text.size();
    while (from < size) {
        const QChar unit = text[from];
        if (unit == csvQuote || unit == u',' || isCsvLineEnd(unit))
            break;
        ++from;
    }
    return from;
}

// A spreadsheet reads such a field as a formula, or (after a tab) may trim its way to one. The
// trim set lies in the basic plane, so a surrogate unit ends the leading white space.
bool startsLikeFormula(QStringView field) {
    if (field.startsWith(u'\t'))
        return true;
    for (const QChar unit : field) {
        if (!text::isTrimSpace(unit.unicode()))
            return unit == u'=' || unit == u'+' || unit == u'@' || unit == u'-';
    }
    return false;
}

} // namespace

QList<QStringList> parseAgentCsv(QStringView text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool inQuotes = false;
    bool afterQuote = false;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (inQuotes) {
            // Everything up to the next quote, line breaks included, belongs to the field.
            const qsizetype quote = text.indexOf(QChar(csvQuote), i);
            if (quote < 0) {
                i = size;
                break;
            }
            field.append(text.sliced(i, quote - i));
            // Two quotes in a row stand for one. In "a""b" the first pass appends a and one quote
            // and skips both, still inside; the next appends b and leaves the quoted state.
            if (quote + 1 < size && text[quote + 1] == csvQuote) {
                field.append(QChar(csvQuote));
                i = quote + 2;
            } else {
                inQuotes = false;
                afterQuote = true;
                i = quote + 1;
            }
            continue;
        }
        const QChar unit = text[i];
        if (unit == csvQuote) {
            if (!field.isEmpty() || afterQuote)
                throw FormatException(QStringLiteral("CSV quote"));
            inQuotes = true;
            ++i;
        } else if (unit == u',' || isCsvLineEnd(unit)) {
            row.append(std::exchange(field, QString()));
            ++i;
            if (isCsvLineEnd(unit)) {
                rows.append(std::exchange(row, QStringList()));
                // CR LF counts as one line end. Taken as two, "a\r\nb" would gain a row with one
                // empty field between a and b.
                if (unit == u'\r' && i < size && text[i] == u'\n')
                    ++i;
            }
        } else {
            if (afterQuote)
                throw FormatException(QStringLiteral("CSV trailing text"));
            // The unit at i is already known to be plain, so the run holds at least one unit and
            // the loop moves on.
            const qsizetype end = plainRunEnd(text, i);
            field.append(text.sliced(i, end - i));
            i = end;
        }
        // The branch that closes a quote leaves through continue, so the flag it sets lasts for
        // exactly the next unit: a comma or line end is accepted there, while the b of "a"b is
        // refused.
        afterQuote = false;
    }
    if (inQuotes)
        throw FormatException(QStringLiteral("CSV unclosed quote"));
    // A last row without a line end is still pending here. The text a, gives two fields because
    // row is not empty, and a lone "" gives one empty field through afterQuote; after "a\n"
    // nothing is pending.
    if (!field.isEmpty() || afterQuote || !row.isEmpty()) {
        row.append(std::move(field));
        rows.append(std::move(row));
    }
    return rows;
}

QString safeAgentCsv(QStringView text) {
    const QList<QStringList> rows = parseAgentCsv(text);
    QString out;
    out.reserve(text.size() + text.size() / 4 + 16);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += QLatin1String("\r\n");
        const QStringList& fields = rows[r];
        for (qsizetype f = 0; f < fields.size(); ++f) {
            if (f > 0)
                out += u',';
            const QString& field = fields[f];
            out += QChar(csvQuote);
            // The apostrophe goes inside the quotes and so becomes part of the value: =1+1 is
            // written as "'=1+1". A plain negative number such as -5 gets it too.
            if (startsLikeFormula(field))
                out += u'\'';
            for (const QChar unit : field) {
                if (unit == csvQuote)
                    out += QChar(csvQuote);
                out += unit;
            }
            out += QChar(csvQuote);
        }
    }
    return out;
}
