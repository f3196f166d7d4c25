// A private profile for real processes of the program: a home of its own with its data, config,
// cache and runtime folders, on the offscreen platform.
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

struct KestruneProfile {
    static constexpr int deadlineMs = 60'000;

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    KestruneProfile() {
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }

    // The application support folder the program uses on this profile.
    QString dataFolder() const { return home.filePath(QStringLiteral("data/Tavrine")); }
    QString databasePath() const {
        return QDir(dataFolder()).filePath(QStringLiteral("databases/model_chat.db"));
    }

    void start(QProcess& program) const {
        program.setProcessEnvironment(environment);
        program.start(QString::fromUtf8(TAVRINE_KESTRUNE), {});
        ASSERT_TRUE(program.waitForStarted(deadlineMs));
    }

    // Polls until the condition holds; false when the deadline passed first.
    static bool waitUntil(const std::function<bool()>& condition) {
        const QDeadlineTimer deadline(deadlineMs);
        while (!condition()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    // Kills a program still running at the end of a test.
    static void stop(QProcess& program) {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10'000);
        }
    }
};
