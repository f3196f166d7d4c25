#include "core/TempFolder.h"

#include "core/AppPaths.h"
#include "core/Errors.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr QFileDevice::Permissions ownerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString currentUserId() {
#ifdef Q_OS_UNIX
    return QString::number(::geteuid());
#else
    // The system's temporary folder lies in the user's own profile on Windows.
    return qEnvironmentVariable("USERNAME");
#endif
}

[[noreturn]] void refuseFolder(const char* why) {
    throw StateError(QStringLiteral("temporary folder unusable: %1").arg(QLatin1String(why)));
}

// A folder that is this user's and no one else's, checked without following a link.
void checkOwned(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        refuseFolder("cannot be read");
    }
    if (!S_ISDIR(status.st_mode)) {
        refuseFolder("not a folder");
    }
    if (status.st_uid != ::geteuid()) {
        refuseFolder("owned by another user");
    }
    // Ours, but perhaps left open by an older version or a careless umask.
    if ((status.st_mode & 077) != 0 && ::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        refuseFolder("cannot be closed to others");
    }
#else
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) {
        refuseFolder("not a folder");
    }
#endif
}

} // namespace

namespace tempFolder {

QString nameFor(const QString& userId) {
    QString safe;
    for (const QChar c : userId) {
        safe.append(c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QLatin1Char('_'));
    }
    return QStringLiteral("tavrine-") + (safe.isEmpty() ? QStringLiteral("user") : safe);
}

QString ensure(const QString& base) {
    const QString path = QDir(base).absoluteFilePath(nameFor(currentUserId()));
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        QDir().mkpath(base);
        // mkdir fails when someone else made it meanwhile; the check below then decides.
        QDir().mkdir(path, ownerOnly);
    }
    checkOwned(path);
    return path;
}

QString ensure() {
    return ensure(appPaths::temporaryDir());
}

std::optional<QString> existing(const QString& base) {
    const QString path = QDir(base).absoluteFilePath(nameFor(currentUserId()));
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return std::nullopt;
    }
    try {
        checkOwned(path);
    } catch (const StateError&) {
        return std::nullopt;
    }
    return path;
}

} // namespace tempFolder
