#include "chat/StaleVoiceFiles.h"

#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/TempFolder.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace staleVoiceFiles {

bool isSpeechFileName(const QString& name) {
    if (name.startsWith(QLatin1String("voice_"))) {
        return name.endsWith(QLatin1String(".wav"));
    }
    if (name.startsWith(QLatin1String("reply_"))) {
        return name.endsWith(QLatin1String(".wav")) || name.endsWith(QLatin1String(".mp3"));
    }
    return false;
}

void remove(const QString& base, qint64 cutoffMs) {
    try {
        const std::optional<QString> folder = tempFolder::existing(base);
        if (!folder) {
            return;
        }
        // Plain files only: a link is neither followed nor deleted, sub-folders are not entered.
        QDirIterator entries(*folder, QDir::Files | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            const QFileInfo entry = entries.nextFileInfo();
            if (entry.isSymLink() || !entry.isFile() || !isSpeechFileName(entry.fileName())) {
                continue;
            }
            // A file that vanished meanwhile has no time and is passed over.
            const QDateTime changed = entry.lastModified();
            if (!changed.isValid() || changed.toMSecsSinceEpoch() >= cutoffMs) {
                continue;
            }
            // One held open elsewhere stays; the later ones are still removed.
            QFile::remove(entry.absoluteFilePath());
        }
    } catch (...) {
        logSwallowed(logVoice(), "stale voice files", std::current_exception());
    }
}

} // namespace staleVoiceFiles
