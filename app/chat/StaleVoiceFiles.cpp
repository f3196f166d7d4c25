#include "chat/StaleVoiceFiles.h"

#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/TempFolder.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLatin1StringView>
#include <QStringView>

#include <memory>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One rule for a name however it is held: the prefixes and suffixes are ASCII, so the file
// system's own bytes can be checked as they are.
template <typename Name> bool staleVoiceNameMatches(Name name) {
    if (name.startsWith(QLatin1StringView("voice_"))) {
        return name.endsWith(QLatin1StringView(".wav"));
    }
    if (name.startsWith(QLatin1StringView("reply_"))) {
        return name.endsWith(QLatin1StringView(".wav")) || name.endsWith(QLatin1StringView(".mp3"));
    }
    return false;
}

#ifdef Q_OS_UNIX
struct StaleVoiceListingCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// Each entry is looked at and deleted relative to the open folder: one name to resolve rather
// than the whole path, and the folder checked is the folder swept even if its path is swapped.
void staleVoiceSweep(const QString& folder, qint64 cutoffMs) {
    const int opened = ::open(QFile::encodeName(folder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        return;
    }
    const std::unique_ptr<DIR, StaleVoiceListingCloser> listing(::fdopendir(opened));
    if (!listing) {
        ::close(opened);
        return;
    }
    const int at = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        // The listing's own type settles folders and links without a look at the file; the
        // name needs none either.
        if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) ||
            !staleVoiceNameMatches(QLatin1StringView(entry->d_name))) {
            continue;
        }
        // A file that vanished meanwhile, or that is no plain file after all, is passed over.
        struct stat status {};
        if (::fstatat(at, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            continue;
        }
        const qint64 changedMs =
            qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
        if (changedMs >= cutoffMs) {
            continue;
        }
        // One held open elsewhere or protected stays; the later ones are still removed.
        ::unlinkat(at, entry->d_name, 0);
    }
}
#else
void staleVoiceSweep(const QString& folder, qint64 cutoffMs) {
    // Plain files only: a link is neither followed nor deleted, sub-folders are not entered.
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        if (!staleVoiceNameMatches(QStringView(entry.fileName())) || entry.isSymLink() ||
            !entry.isFile()) {
            continue;
        }
        const QDateTime changed = entry.lastModified();
        if (!changed.isValid() || changed.toMSecsSinceEpoch() >= cutoffMs) {
            continue;
        }
        // One held open elsewhere stays; the later ones are still removed.
        QFile::remove(entry.absoluteFilePath());
    }
}
#endif

} // namespace

namespace staleVoiceFiles {

bool isSpeechFileName(const QString& name) {
    return staleVoiceNameMatches(QStringView(name));
}

void remove(const QString& base, qint64 cutoffMs) {
    try {
        if (const std::optional<QString> folder = tempFolder::existing(base)) {
            staleVoiceSweep(*folder, cutoffMs);
        }
    } catch (...) {
        logSwallowed(logVoice(), "stale voice files", std::current_exception());
    }
}

} // namespace staleVoiceFiles
