/*
 * Encodes form parts into one multipart/form-data body, together with the content type value that
 * names its boundary. Content types are checked before anything else, so a refused part costs no
 * boundary search. A boundary is then drawn, the final size estimated, and the parts appended in
 * the order given.
 */
#include "platform/http/Multipart.h"

#include <QRandomGenerator>

namespace http {

namespace {

// A bare quote would end the parameter early, and a CR or LF would start a new header line. The
// name a"b comes out as a%22b.
QByteArray escapedParameter(const QByteArray& value) {
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Four 4-byte words give 16 random bytes, written as 32 hex digits after the prefix.
QByteArray randomBoundary() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArrayLiteral("----TavrineFormBoundary") +
           QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

} // namespace

std::optional<EncodedMultipart> encodeMultipart(const std::vector<MultipartPart>& parts) {
    for (const auto& part : parts) {
        if (part.contentType.contains('\r') || part.contentType.contains('\n') ||
            part.contentType.contains('\0')) {
            return std::nullopt;
        }
    }
    QByteArray boundary;
    bool clash = true;
    while (clash) {
        boundary = randomBoundary();
        clash = false;
        for (const auto& part : parts) {
            if (part.data.contains(boundary)) {
                clash = true;
                break;
            }
        }
    }
    qsizetype size = 0;
    for (const auto& part : parts) {
        // The 128 bytes hold a part's fixed header text and leave slack for escapes, which add two
        // bytes each. A low estimate only costs a reallocation.
        size += part.data.size() + part.name.size() + part.fileName.size() +
                part.contentType.size() + boundary.size() + 128;
    }
    QByteArray body;
    body.reserve(size + boundary.size() + 8);
    for (const auto& part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + escapedParameter(part.name) + '"';
        if (!part.fileName.isEmpty()) {
            body += "; filename=\"" + escapedParameter(part.fileName) + '"';
        }
        body += "\r\n";
        if (!part.contentType.isEmpty()) {
            body += "Content-Type: " + part.contentType + "\r\n";
        }
        // This empty line ends the part's headers, so it is written even without a content type.
        body += "\r\n";
        body += part.data;
        body += "\r\n";
    }
    // With no parts, this closing delimiter is the whole body.
    body += "--" + boundary + "--\r\n";
    return EncodedMultipart{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

} // namespace http
