// multipart/form-data bodies, built in memory so that the transport sends them like any other
// body and knows when the last byte went out.
#pragma once

#include "platform/http/HttpTypes.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace http {

struct EncodedMultipart {
    QByteArray contentType; // multipart/form-data; boundary=...
    QByteArray body;
};

// Quotes in names and file names become %22, CR %0D and LF %0A, as browsers encode them. A
// content type with CR, LF or NUL is refused (nullopt). The boundary is random and never occurs
// in the data.
std::optional<EncodedMultipart> encodeMultipart(const std::vector<MultipartPart>& parts);

} // namespace http
