/*
 * Checks that the appearance object repeats the system's locales and brightness, signals only real
 * changes, and can be installed as the one the platform functions hand out.
 */
#include "platform/SystemAppearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(QtSystemAppearance, ReportsTheSystemLocales) {
    QtSystemAppearance appearance;
    EXPECT_EQ(appearance.preferredLocales(), QLocale::system().uiLanguages());
    EXPECT_EQ(appearance.primaryLanguage(), QLocale::languageToCode(QLocale::system().language()));
}

TEST(QtSystemAppearance, SignalsOnlyWhatChanged) {
    QtSystemAppearance appearance;
    QSignalSpy brightness(&appearance, &SystemAppearance::brightnessChanged);
    QSignalSpy locales(&appearance, &SystemAppearance::localesChanged);
    // sendEvent delivers before it returns, so the counts need no event loop. Nothing about the
    // system differs, so neither event may become a signal.
    QEvent localeChange(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
    QEvent themeChange(QEvent::ThemeChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &themeChange);
    EXPECT_EQ(brightness.count(), 0);
    EXPECT_EQ(locales.count(), 0);
}

TEST(QtSystemAppearance, TheApplicationsOwnPaletteIsNotTakenForTheSystems) {
    QtSystemAppearance appearance;
    const bool before = appearance.isDark();
    const QPalette saved = QGuiApplication::palette();
    QPalette inverted = saved;
    // The inverse of the current brightness, so an answer taken from the application palette would
    // have to flip.
    inverted.setColor(QPalette::Window, before ? Qt::white : Qt::black);
    inverted.setColor(QPalette::WindowText, before ? Qt::black : Qt::white);
    QGuiApplication::setPalette(inverted);
    EXPECT_EQ(appearance.isDark(), before);
    // The palette belongs to the whole application and would otherwise leak into later tests.
    QGuiApplication::setPalette(saved);
}

TEST(SystemAppearance, AnInstalledInstanceStandsInForThePlatform) {
    QtSystemAppearance own;
    platform::setSystemAppearance(&own);
    EXPECT_EQ(&platform::systemAppearance(), &own);
    // Uninstalled while it still exists, since the object dies with this test.
    platform::setSystemAppearance(nullptr);
    EXPECT_NE(&platform::systemAppearance(), &own);
}

} // namespace
