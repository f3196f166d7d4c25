// A left click in the middle of a widget, as the user gives it.
#pragma once

#include <QTest>
#include <QWidget>

namespace testsupport {

inline void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace testsupport
