// The start-up sequence of the application and what happens when it fails: the reason goes to
// standard error, a message is shown where a window can be shown, and the program exits with
// status 1. The running program's reporter is in settings/widgets/SystemFailureReporter.h.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>

struct StartupStep {
    QString name;
    std::function<QCoro::Task<>()> run;
};

// Runs the steps in order, each awaited before the next; the first failure ends the sequence
// and is rethrown as a StartupFailure naming the step.
QCoro::Task<> runStartupSteps(QList<StartupStep> steps);

class StartupFailure final : public std::exception {
public:
    StartupFailure(QString step, QString reason);
    const QString& step() const { return step_; }
    const QString& reason() const { return reason_; }
    QString describe() const;
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString step_;
    QString reason_;
    QByteArray what_;
};

// The readable reason of a failure of any kind.
QString describeFailure(std::exception_ptr error);

struct FailureReporter {
    std::function<void(const QString&)> writeError; // standard error
    std::function<bool()> canShowWindow;
    std::function<void(const QString&, std::function<void()>)> showMessage; // then run the callback
    std::function<void(int)> exit;
};

void reportStartupFailure(const QString& reason, const FailureReporter& reporter);
