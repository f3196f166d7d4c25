#include "chat/StaleVoiceFiles.h"

#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/TempFolder.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// When a plain file (not a link, not a folder) last changed; none for anything else and for a
// file that vanished. One look at the file: the sweep makes it for every speech file it finds.
std::optional<qint64> staleVoicePlainFileChangedMs(const QFileInfo& entry) {
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
#else
    if (entry.isSymLink() || !entry.isFile()) {
        return std::nullopt;
    }
    const QDateTime changed = entry.lastModified();
    return changed.isValid() ? std::optional(changed.toMSecsSinceEpoch()) : std::nullopt;
#endif
}

} // namespace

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
            // The name first: it needs no look at the file.
            if (!isSpeechFileName(entry.fileName())) {
                continue;
            }
            // A file that vanished meanwhile has no time and is passed over.
            const std::optional<qint64> changedMs = staleVoicePlainFileChangedMs(entry);
            if (!changedMs || *changedMs >= cutoffMs) {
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
