/*
 * Puts one text through systemClipboard() and reads it back through QClipboard to show that
 * nothing alters it.
 */
#include "platform/Clipboard.h"

#include "support/Async.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(SystemClipboard, PutsTheTextOnTheApplicationsClipboardUnchanged) {
    const QString text = QStringLiteral("line 1\nzwei \u00FC \U0001F600 <b>x</b>");
    await(systemClipboard().setText(text));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}
