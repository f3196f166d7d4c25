// Reading a file the user imports into a project's knowledge base: at most 2 MiB, strict UTF-8,
// read on a worker thread.
#pragma once

#include <QCoroTask>
#include <QString>

namespace knowledgeFile {

inline constexpr qint64 chunkBytes = 64 * 1024;

// The file's text without a leading byte-order mark. A file that is not a regular file, passes
// 2 MiB or is not valid UTF-8 fails with the knowledge validation text (FormatException); one
// that cannot be opened or read fails with a StateError.
QCoro::Task<QString> read(QString path);

// The last component of path, split at both '/' and '\'.
QString documentName(const QString& path);

} // namespace knowledgeFile
