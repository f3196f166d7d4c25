#include "core/LicenseRegistry.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(LicenseRegistry, RegistersOnceAndReadsTheTextsWhenAsked) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    appPaths::configure({folder.filePath("support"), folder.filePath("tmp"), folder.path()});
    licenseRegistry::clearForTesting();
    EXPECT_TRUE(licenseRegistry::registerApplicationLicenses());
    EXPECT_FALSE(licenseRegistry::registerApplicationLicenses());

    // Written after registration: the texts are read when the collector runs.
    QDir(folder.path()).mkpath("licenses");
    QDir(folder.path()).mkpath("fonts");
    QFile a(folder.filePath("licenses/image_compression.txt"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("own licence");
    a.close();
    QFile b(folder.filePath("fonts/OFL-NotoSansSC.txt"));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("font licence");
    b.close();

    const QList<LicenseEntry> entries = licenseRegistry::collect();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).package, QStringLiteral("Image compression"));
    EXPECT_EQ(entries.at(0).text, QStringLiteral("own licence"));
    EXPECT_EQ(entries.at(1).package, QStringLiteral("WenQuanYi Micro Hei"));
    EXPECT_EQ(entries.at(1).text, QStringLiteral("font licence"));
    licenseRegistry::clearForTesting();
}

TEST(LicenseRegistry, ShippedLicenceTextsExist) {
    appPaths::configure({QDir::tempPath(), QDir::tempPath(), QStringLiteral(TAVRINE_ASSETS_DIR)});
    const QList<LicenseEntry> entries = licenseRegistry::applicationLicenses();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries.at(0).text.contains(QStringLiteral("Tavrine")));
    EXPECT_TRUE(entries.at(1).text.contains(QStringLiteral("WenQuanYi")));
    EXPECT_TRUE(entries.at(1).text.contains(QStringLiteral("font exception")));
}

} // namespace
