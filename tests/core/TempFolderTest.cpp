/*
 * Checks how the per-user temporary folder is made, reused or refused, depending on what already
 * stands at its path. Each test works in its own QTemporaryDir and hands that base to ensure,
 * which returns the folder's path or throws StateError. Where the path must be occupied
 * beforehand, it is built with nameFor and the effective user id.
 */
#include "core/TempFolder.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat describes the entry itself, not what a link points to, and the mask leaves only the nine
// permission bits.
mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mode & 0777;
}

TEST(TempFolder, TheFolderIsOnePerUserAndOpenToItsOwnerOnly) {
    QTemporaryDir base;
    const QString path = tempFolder::ensure(base.path());
    EXPECT_EQ(QFileInfo(path).fileName(), tempFolder::nameFor(QString::number(::geteuid())));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(modeOf(path), 0700u);
    // Asked again, the same folder serves.
    EXPECT_EQ(tempFolder::ensure(base.path()), path);
    // Replacement is one for one: the space, the slash and both dots each become an underscore, so
    // no path separator survives.
    EXPECT_EQ(tempFolder::nameFor(QStringLiteral("a b/..")), QStringLiteral("tavrine-a_b___"));
}

TEST(TempFolder, AFolderOfOursLeftOpenIsClosedToOthers) {
    QTemporaryDir base;
    const QString path =
        QDir(base.path()).filePath(tempFolder::nameFor(QString::number(::geteuid())));
    ASSERT_TRUE(QDir().mkdir(path));
    // mkdir is subject to the umask, so the open mode is set explicitly.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    EXPECT_EQ(tempFolder::ensure(base.path()), path);
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST(TempFolder, WhatAnotherUserOrALinkHoldsUnderItsNameIsNeverUsed) {
    QTemporaryDir base, elsewhere;
    const QString path =
        QDir(base.path()).filePath(tempFolder::nameFor(QString::number(::geteuid())));

    // The target is a real directory of the same user, so a check that followed the link would
    // accept it.
    ASSERT_TRUE(QFile::link(elsewhere.path(), path));
    EXPECT_THROW(tempFolder::ensure(base.path()), StateError);
    ASSERT_TRUE(QFile::remove(path));

    QFile plain(path);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_THROW(tempFolder::ensure(base.path()), StateError);
    ASSERT_TRUE(QFile::remove(path));

    // The link and plain file cases have run by now; only the change of owner needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    ASSERT_TRUE(QDir().mkdir(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_THROW(tempFolder::ensure(base.path()), StateError);
}

} // namespace
