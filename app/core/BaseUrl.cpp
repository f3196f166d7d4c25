/*
 * Checks a base URL and returns it trimmed and without trailing slashes, or throws a
 * FormatException. The checks run from the outside in: characters and escapes of the whole text,
 * then scheme, host and port, and last whether the scheme is allowed for that host. The parts are
 * views into one trimmed string, so nothing is decoded and the result keeps the user's spelling.
 * The small predicates judge one part each and leave throwing to validateBaseUrl.
 */
#include "core/BaseUrl.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "core/VendorHosts.h"
#include "i18n/I18n.h"

namespace {

[[noreturn]] void invalid() {
    throw FormatException(T(QStringLiteral("i18n.enter_a_valid_api_base")));
}

bool isAsciiAlpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Control characters of C0, DEL and C1; white space of every kind.
bool isForbiddenInside(char32_t codePoint) {
    return text::isControlCharacter(codePoint) || text::isTrimSpace(codePoint);
}

// Every "%" begins an escape of two hexadecimal digits.
bool hasValidPercentEscapes(QStringView text) {
    // Steps over one whole escape at a time: in "%41%" the second search starts at 3, finds the
    // last "%" and fails because two more characters do not follow.
    for (qsizetype i = text.indexOf(u'%'); i >= 0; i = text.indexOf(u'%', i + 3)) {
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return false;
        }
    }
    return true;
}

// A registered name: unreserved, sub-delimiters and percent escapes (checked for the whole
// text); non-ASCII letters are kept for internationalised names.
bool isValidRegName(QStringView host) {
    // An empty host passes this loop and is refused later by validateBaseUrl. A colon is not
    // allowed, which turns away IPv6 addresses without brackets.
    for (const QChar c : host) {
        if (c == u'%' || c.unicode() >= 0x80 || isAsciiAlpha(c) || isAsciiDigit(c) ||
            QStringView(u"-._~!$&'()*+,;=").contains(c)) {
            continue;
        }
        return false;
    }
    return true;
}

bool isValidIpLiteral(QStringView inside) {
    if (inside.isEmpty()) {
        return false;
    }
    for (const QChar c : inside) {
        if (!(isHexDigit(c) || c == u':' || c == u'.' || c == u'v' || c == u'V' || c == u'%' ||
              c == u'-' || c == u'_' || c == u'~' || isAsciiAlpha(c))) {
            return false;
        }
    }
    return inside.contains(u':') || inside.startsWith(u'v') || inside.startsWith(u'V');
}

bool isValidPort(QStringView port) {
    // The length limit keeps toInt at 99999 or less, so it cannot overflow. An empty port, as in
    // "host:", is refused.
    if (port.isEmpty() || port.size() > 5) {
        return false;
    }
    for (const QChar c : port) {
        if (!isAsciiDigit(c)) {
            return false;
        }
    }
    return port.toInt() <= 65535;
}

bool isPlainHttpHost(QStringView host) {
    return host.compare(vendorHosts::localhost, Qt::CaseInsensitive) == 0 ||
           host == vendorHosts::loopbackV4 || host == vendorHosts::androidEmulatorHost;
}

} // namespace

QString validateBaseUrl(const QString& input) {
    const QString value = text::trimmed(input);
    // Goes by code points, so a surrogate pair is judged as one character.
    for (const char32_t codePoint : value.toUcs4()) {
        if (isForbiddenInside(codePoint)) {
            invalid();
        }
    }
    // A query or a fragment, even an empty one, has no place in a base URL.
    if (value.contains(u'?') || value.contains(u'#') || !hasValidPercentEscapes(value)) {
        invalid();
    }

    // scheme ":" "//" authority path
    qsizetype colon = value.indexOf(u':');
    QStringView scheme;
    QStringView rest(value);
    // In "localhost:8080/v1" the text before the colon reads as a scheme, and the remaining
    // "8080/v1" fails the next check. In "//host:8080" the scheme stays empty, which the HTTPS
    // check refuses.
    if (colon > 0 && isAsciiAlpha(value[0])) {
        bool isScheme = true;
        for (qsizetype i = 1; i < colon; ++i) {
            const QChar c = value[i];
            if (!(isAsciiAlpha(c) || isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.')) {
                isScheme = false;
                break;
            }
        }
        if (isScheme) {
            scheme = QStringView(value).left(colon);
            rest = QStringView(value).mid(colon + 1);
        }
    }
    if (!rest.startsWith(u"//")) {
        invalid(); // no authority, so no host
    }
    rest = rest.mid(2);
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash < 0 ? rest : rest.left(slash);
    if (authority.contains(u'@')) {
        invalid();
    }

    QStringView host;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || !isValidIpLiteral(authority.mid(1, close - 1))) {
            invalid();
        }
        host = authority.left(close + 1);
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty() && (!after.startsWith(u':') || !isValidPort(after.mid(1)))) {
            invalid();
        }
    } else {
        // Splits at the last colon: "a:b:80" gives the host "a:b", which isValidRegName rejects.
        const qsizetype portColon = authority.lastIndexOf(u':');
        host = portColon < 0 ? authority : authority.left(portColon);
        if (portColon >= 0 && !isValidPort(authority.mid(portColon + 1))) {
            invalid();
        }
        if (!isValidRegName(host)) {
            invalid();
        }
    }
    if (host.isEmpty()) {
        invalid();
    }

    const bool https = scheme.compare(u"https", Qt::CaseInsensitive) == 0;
    const bool http = scheme.compare(u"http", Qt::CaseInsensitive) == 0;
    if (!https && !(http && isPlainHttpHost(host))) {
        throw FormatException(T(QStringLiteral("i18n.the_api_url_must_use")));
    }

    // The host is not empty and holds no slash, so the loop stops there at the latest and cannot
    // reach the "//" after the scheme.
    qsizetype end = value.size();
    while (end > 0 && value[end - 1] == u'/') {
        --end;
    }
    return value.left(end);
}
