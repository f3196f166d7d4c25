#include "core/KeyRedaction.h"

#include "core/Text.h"
#include "i18n/I18n.h"

namespace {

// A hex digit in either letter case.
QString hexDigit(QChar digit) {
    if (!digit.isLetter()) {
        return QString(digit);
    }
    return QStringLiteral("[") + digit.toUpper() + digit.toLower() + QStringLiteral("]");
}

// A percent-encoding with its hex digits in either letter case.
QString anyHexCase(const QString& encoded) {
    QString pattern;
    for (const QChar unit : encoded) {
        pattern += hexDigit(unit);
    }
    return pattern;
}

// The JSON escapes of one character: \uXXXX for each UTF-16 unit, and the short forms.
QStringList jsonEscapes(const QString& character) {
    QString unicode;
    for (const QChar unit : character) {
        unicode += QStringLiteral("\\\\u");
        for (const QChar digit : QString::number(unit.unicode(), 16).rightJustified(4, u'0')) {
            unicode += hexDigit(digit);
        }
    }
    QStringList forms{unicode};
    if (character == QLatin1String("/") || character == QLatin1String("\"") ||
        character == QLatin1String("\\")) {
        forms.append(QStringLiteral("\\\\") + QRegularExpression::escape(character));
    }
    return forms;
}

// Each character of the key as typed, percent-encoded as a URI component or JSON-escaped.
QString keyPattern(const QString& apiKey) {
    QString pattern;
    for (qsizetype i = 0; i < apiKey.size();) {
        const qsizetype units = i + 1 < apiKey.size() && apiKey.at(i).isHighSurrogate() &&
                                        apiKey.at(i + 1).isLowSurrogate()
                                    ? 2
                                    : 1;
        const QString character = apiKey.mid(i, units);
        i += units;
        QStringList forms{QRegularExpression::escape(character)};
        if (const QString encoded = text::uriComponent(character); encoded != character) {
            forms.append(anyHexCase(encoded));
        }
        forms.append(jsonEscapes(character));
        pattern += QStringLiteral("(?:") + forms.join(QLatin1Char('|')) + QStringLiteral(")");
    }
    return pattern;
}

// The key's Base64 forms, standard and URL alphabet, with or without padding: a service may
// echo a header it received encoded.
QStringList base64Forms(const QString& apiKey) {
    const QByteArray utf8 = apiKey.toUtf8();
    QStringList forms;
    for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        const QByteArray encoded = utf8.toBase64(alphabet | QByteArray::OmitTrailingEquals);
        forms.append(QRegularExpression::escape(QString::fromLatin1(encoded)) +
                     QStringLiteral("=*"));
    }
    forms.removeDuplicates();
    return forms;
}

} // namespace

KeyRedactor::KeyRedactor(const QString& apiKey) {
    if (!apiKey.isEmpty()) {
        pattern_.emplace((QStringList{keyPattern(apiKey)} + base64Forms(apiKey)).join(u'|'));
    }
}

bool KeyRedactor::foundIn(const QString& text) const {
    return pattern_ && pattern_->match(text).hasMatch();
}

QString KeyRedactor::redact(const QString& text) const {
    if (!pattern_) {
        return text;
    }
    QRegularExpressionMatchIterator matches = pattern_->globalMatch(text);
    if (!matches.hasNext()) {
        return text;
    }
    // Copied piece by piece: the replacement is plain text, never a back-reference.
    const QString replacement = T(QStringLiteral("i18n.redacted"));
    QString result;
    qsizetype copied = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).sliced(copied, match.capturedStart() - copied);
        result += replacement;
        copied = match.capturedEnd();
    }
    result += QStringView(text).sliced(copied);
    return result;
}
