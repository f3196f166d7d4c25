// Attachment files written straight into a temporary attachment folder, for tests of code that
// reads stored attachments without importing them first.
#pragma once

#include "core/ChatAttachment.h"
#include "support/SequenceUuids.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class AttachmentFiles final {
public:
    QString folder() const { return temp_.filePath(QStringLiteral("chat_attachments")); }

    // A stored attachment of these bytes under a fresh lower-case UUID name.
    ChatAttachment write(const QString& name, const QString& mime, const QByteArray& bytes,
                         const char* extension) {
        const QString fileName = uuids_.next() + QLatin1Char('.') + QLatin1String(extension);
        QDir().mkpath(folder());
        QFile file(folder() + QLatin1Char('/') + fileName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return ChatAttachment{name, fileName, mime, bytes.size(), 10};
    }

private:
    QTemporaryDir temp_;
    SequenceUuids uuids_;
};

namespace testsupport {

// The record of stored attachment n ("file<n>.txt" under a UUID-form name ending in n), with no
// file behind it.
inline ChatAttachment numberedAttachment(int n) {
    return {QStringLiteral("file%1.txt").arg(n),
            QStringLiteral("00000000-0000-4000-8000-%1.txt").arg(n, 12, 10, QLatin1Char('0')),
            QStringLiteral("text/plain"), 3, 40};
}

} // namespace testsupport
