/*
 * Runs the start-up steps one after another and turns the first exception into a StartupFailure
 * carrying the step's name and a readable reason. reportStartupFailure writes such a reason out
 * and ends the program.
 */
#include "settings/AppStartup.h"

#include "core/Errors.h"

// what_ is built from step_ and reason_, so it must stay declared after them.
StartupFailure::StartupFailure(QString step, QString reason)
    : step_(std::move(step))
    , reason_(std::move(reason))
    , what_(describe().toUtf8()) {}

QString StartupFailure::describe() const {
    return step_.isEmpty() ? reason_ : step_ + QStringLiteral(": ") + reason_;
}

// error must hold an exception, as rethrowing a null pointer is undefined.
QString describeFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const StartupFailure& failure) {
        return failure.describe();
    } catch (const AppException& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<> runStartupSteps(QList<StartupStep> steps) {
    for (const StartupStep& step : steps) {
        std::exception_ptr error;
        try {
            co_await step.run();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            throw StartupFailure(step.name, describeFailure(error));
        }
    }
}

void reportStartupFailure(const QString& reason, const FailureReporter& reporter) {
    reporter.writeError(QStringLiteral("Tavrine: start-up failed: ") + reason);
    if (reporter.canShowWindow()) {
        // The exit function is copied into the callback, so it does not depend on the reporter
        // still existing when the message is dismissed.
        reporter.showMessage(reason, [exit = reporter.exit] { exit(1); });
    } else {
        reporter.exit(1);
    }
}
