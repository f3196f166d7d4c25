/*
 * Checks that isLowerCaseUuidV4 accepts one well-formed value and refuses near misses of it.
 */
#include "core/Uuid.h"

#include <gtest/gtest.h>

TEST(Uuid, OnlyTheWholeLowerCaseVersionFourFormIsAccepted) {
    const QString valid = QStringLiteral("0f4c9a8e-3a39-4b8e-9d1e-2c6f8a7b5d10");
    EXPECT_TRUE(isLowerCaseUuidV4(valid));
    // The line break cases matter because in many regular expression dialects a dollar sign also
    // matches before a final newline, which would let such a value through.
    const std::vector<QString> refused{
        valid + QLatin1Char('\n'),
        QLatin1Char('\n') + valid,
        valid + QLatin1Char(' '),
        valid.toUpper(),
        QStringLiteral("0f4c9a8e-3a39-3b8e-9d1e-2c6f8a7b5d10"), // version 3
        QStringLiteral("0f4c9a8e-3a39-4b8e-cd1e-2c6f8a7b5d10"), // not the RFC 4122 variant
        valid.left(35),
        valid + QLatin1Char('0'),
        QStringLiteral("0f4c9a8e3a394b8e9d1e2c6f8a7b5d10"),
        QString(),
    };
    for (const QString& value : refused) {
        EXPECT_FALSE(isLowerCaseUuidV4(value)) << value.toStdString();
    }
}
