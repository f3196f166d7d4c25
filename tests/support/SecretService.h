// The real Secret Service of the test session (scripts/with-keyring.sh starts one with an
// unlocked keyring); tests that need it skip without a session bus.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

namespace testsupport {

inline constexpr char noSecretService[] =
    "no session bus: run the tests through scripts/with-keyring.sh";

inline bool haveSecretService() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// A keychain service name no other test (or earlier run) uses.
inline QString uniqueKeychainService() {
    return QStringLiteral("TavrineTest-") + QUuid::createUuid().toString(QUuid::Id128);
}

// secret-tool's search output for the service's entries, or for one entry (attributes only:
// the secrets are not asked for).
inline QString secretToolSearch(const QString& service, const QString& entry = {}) {
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"),
                          QStringLiteral("server"), service};
    if (!entry.isEmpty()) {
        arguments << QStringLiteral("user") << entry;
    }
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

} // namespace testsupport
