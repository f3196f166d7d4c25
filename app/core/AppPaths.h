// The folders the application reads and writes. Set once at start-up; tests point them at
// temporary folders.
#pragma once

#include <QString>

namespace appPaths {

struct Folders {
    QString applicationSupport; // databases/, chat_attachments/
    QString temporary;
    QString assets;
};

// Defaults: the platform's application data folder and temporary folder; assets unset.
const Folders& folders();
void configure(Folders folders);

inline QString applicationSupportDir() {
    return folders().applicationSupport;
}
inline QString temporaryDir() {
    return folders().temporary;
}
inline QString assetsDir() {
    return folders().assets;
}

} // namespace appPaths
