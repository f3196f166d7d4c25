// The one endpoint rule for model service base URLs and search endpoints.
#pragma once

#include <QString>

// The trimmed text without trailing "/", or a FormatException with the looked-up message: an
// absolute URL with a host and no user information, query or fragment, over HTTPS (plain HTTP
// only for the local machine and the Android emulator's host address).
QString validateBaseUrl(const QString& text);
