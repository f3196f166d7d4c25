/*
 * Holds a model list and replaces it through the refresh function it was given. A refresh runs as
 * a coroutine that gathers its result in local variables and touches the members only after the
 * guard has been tested. changed is emitted when it starts and again when its outcome is in place.
 */
#include "chat/ModelPickerState.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"

ModelPickerState::ModelPickerState(QStringList models, ModelListRefresh refresh,
                                   std::optional<QDateTime> fetchedAt, Clock& clock,
                                   QObject* parent)
    : QObject(parent)
    , models_(std::move(models))
    , refresh_(std::move(refresh))
    , fetchedAt_(std::move(fetchedAt))
    , clock_(clock) {}

void ModelPickerState::refresh() {
    if (loading_ || !refresh_) {
        return;
    }
    // Set before the launch, so a second call returns early while the first one waits.
    loading_ = true;
    error_.reset();
    emit changed();
    launch(logChat, "model list refresh", [this] { return runRefresh(); });
}

QCoro::Task<> ModelPickerState::runRefresh() {
    const Guard guard(this);
    std::optional<QStringList> fresh;
    std::optional<QString> failure;
    try {
        auto fetching = refresh_();
        fresh = co_await std::move(fetching);
        if (fresh->isEmpty()) {
            failure = QStringLiteral("i18n.the_service_returned_no_usable");
        }
    } catch (const AppException& error) {
        failure = error.message();
    } catch (...) {
        logSwallowed(logChat(), "model list refresh", std::current_exception());
        failure = QStringLiteral("i18n.model_list_unavailable");
    }
    if (!guard) {
        co_return;
    }
    // Each path without a usable list has set failure, so fresh holds a value in the other branch.
    if (failure) {
        error_ = std::move(failure);
    } else {
        models_ = std::move(*fresh);
        fetchedAt_ = QDateTime::fromMSecsSinceEpoch(clock_.nowMs());
    }
    loading_ = false;
    emit changed();
}
