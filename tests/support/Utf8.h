// Test texts with characters outside ASCII are written as UTF-8 literals and read through u().
#pragma once

#include <QString>

namespace testsupport {

inline QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace testsupport
