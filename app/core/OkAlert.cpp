/*
 * Shows a one-button alert and waits until it closes; whether OK was chosen or the alert dismissed
 * is not reported.
 */
#include "core/OkAlert.h"

QCoro::Task<> showOkAlert(PageHost& host, HostText message, QString titleKey) {
    HostAlert alert{HostText::key(std::move(titleKey)),
                    std::move(message),
                    false,
                    {{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = host.showAlert(std::move(alert));
    co_await std::move(showing);
}
