/*
 * Holds the typed profile and writes it to the store, then closes the page or explains the failure
 * in an alert. saving_ spans the write and keeps a second save out, while the guard taken before
 * the write decides whether the page may still be touched afterwards.
 */
#include "settings/MemoryEditorState.h"

#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/Sqlite.h"

MemoryEditorState::MemoryEditorState(QString profile, ChatStore& store, PageHost& host,
                                     QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host)
    , profile_(std::move(profile)) {}

QCoro::Task<> MemoryEditorState::save() {
    if (saving_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    setSaving(true);
    HostText failure;
    try {
        auto saving = store_.saveMemoryProfile(profile_);
        co_await std::move(saving);
        if (guard) {
            host_.closePage({});
        }
        // saving_ stays true after a success, so no further save starts while the page closes.
        co_return;
    } catch (const DatabaseException&) {
        // SQLite's words name tables and statements, never anything the user can act on.
        logSwallowed(logSettings(), "memory profile save", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.memory_save_failed"));
    } catch (const AppException& refused) {
        // The first matching handler wins, so a database failure has already been given the
        // general text; this one shows the exception's own message.
        failure = HostText::plain(refused.message());
    } catch (...) {
        logSwallowed(logSettings(), "memory profile save", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.memory_save_failed"));
    }
    if (!guard) {
        co_return;
    }
    // Cleared before the alert is awaited, so save is accepted again while it is open.
    setSaving(false);
    HostAlert alert{HostText::key(QStringLiteral("i18n.unable_to_save")),
                    std::move(failure),
                    false,
                    {{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = host_.showAlert(std::move(alert));
    co_await std::move(showing);
}

void MemoryEditorState::setSaving(bool saving) {
    saving_ = saving;
    emit savingChanged();
}

void MemoryEditorState::back() {
    host_.closePage({});
}
