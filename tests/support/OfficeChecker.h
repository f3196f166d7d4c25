// Runs one of the Python checkers of tests/agent/office/ on a package the writers made and
// returns what it printed as JSON, or a failure text with the checker's output.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <variant>

namespace testsupport {

// The system's interpreter first: the readers come as Debian packages, which another python3
// earlier on the path would not see.
inline QString officePython() {
    const QString system =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStringLiteral("python3") : system;
}

inline std::variant<QJsonObject, QString>
runOfficeChecker(const QString& script, const QByteArray& package, const QString& fileName) {
    QTemporaryDir folder;
    if (!folder.isValid())
        return QStringLiteral("no temporary folder");
    const QString path = folder.filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
        return QStringLiteral("cannot write ") + path;
    file.close();
    QProcess process;
    process.start(officePython(),
                  {QStringLiteral(TAVRINE_SOURCE_DIR "/tests/agent/office/") + script, path});
    if (!process.waitForStarted() || !process.waitForFinished(60'000))
        return QStringLiteral("the checker did not run: ") + process.errorString();
    const QByteArray output = process.readAllStandardOutput();
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("the checker failed: ") + errors;
    QJsonParseError error;
    const QJsonDocument found = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !found.isObject())
        return QStringLiteral("the checker printed no JSON: ") + QString::fromUtf8(output) + errors;
    return found.object();
}

} // namespace testsupport
