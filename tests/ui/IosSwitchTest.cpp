/*
 * Drives a shown switch by mouse, key press and setter, with a signal spy attached before the
 * first change, to tell user input from changes made in code.
 */
#include "ui/IosSwitch.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(IosSwitch, AClickOrSpaceFlipsItAndReportsTheNewState) {
    IosSwitch toggle(false);
    toggle.show();
    QSignalSpy toggled(&toggle, &IosSwitch::toggled);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isOn());
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isOn());
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_TRUE(toggled[0][0].toBool());
    EXPECT_FALSE(toggled[1][0].toBool());
}

TEST(IosSwitch, SettingItFromCodeOrClickingItWhileDisabledReportsNothing) {
    IosSwitch toggle(true);
    toggle.show();
    QSignalSpy toggled(&toggle, &IosSwitch::toggled);
    // The spy is already attached here, so a signal from the setter would be counted too.
    toggle.setOn(false);
    EXPECT_FALSE(toggle.isOn());
    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_EQ(toggled.count(), 0);
}
