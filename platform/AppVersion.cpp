/*
 * Serves the version text held by QCoreApplication through one shared source, refusing an empty
 * one.
 */
#include "platform/AppVersion.h"

#include "core/Errors.h"

#include <QCoreApplication>

namespace {

class ApplicationVersion final : public AppVersionSource {
public:
    QCoro::Task<QString> fullVersion() override {
        const QString version = QCoreApplication::applicationVersion();
        if (version.isEmpty()) {
            // Thrown inside the coroutine, so the caller meets it when awaiting the task.
            throw StateError(QStringLiteral("no application version set"));
        }
        co_return version;
    }
};

} // namespace

AppVersionSource& systemAppVersion() {
    static ApplicationVersion source;
    return source;
}
