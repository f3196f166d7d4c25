#include "embed.h"

#include <QLibrary>

#include <gtest/gtest.h>

namespace {

// Both entry points are exported from app.so; the watch worker's starts nothing on desktop.
TEST(EntryPoints, AppLibraryExportsBothEntryPoints) {
    QLibrary library(QStringLiteral(TAVRINE_APP_LIBRARY));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    EXPECT_NE(library.resolve("app_main"), nullptr);
    auto watch =
        reinterpret_cast<void (*)(const EmbedAppContext*)>(library.resolve("watchBackgroundMain"));
    ASSERT_NE(watch, nullptr);
    const EmbedAppContext context{};
    watch(&context);
}

} // namespace
