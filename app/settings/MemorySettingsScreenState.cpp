/*
 * Mirrors the stored memory settings in fields_ and announces each new state with changed. The
 * switches write to the store first and touch their field only after the write has succeeded.
 * Editing and clearing go through the host and end in load, which replaces all the fields at once.
 * Each operation takes a guard before it first suspends and leaves the fields alone if the guard
 * no longer holds afterwards.
 */
#include "settings/MemorySettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"

namespace {

// The alert's second button, the destructive one.
constexpr int clearAnswer = 1;

} // namespace

MemorySettingsScreenState::MemorySettingsScreenState(ChatStore& store, PageHost& host,
                                                     QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host) {}

QCoro::Task<> MemorySettingsScreenState::load() {
    const Guard guard = generation_.guard();
    std::optional<MemorySettingsFields> read;
    try {
        // All three are asked for before the first answer is awaited.
        auto readingEnabled = store_.memoryEnabled();
        auto readingDefault = store_.memoryInGlobalPrompt();
        auto readingProfile = store_.memoryProfile();
        // Collected in a local and handed on only when all three answers are in: if the third read
        // throws, the first two are dropped and fields_ keeps one consistent set.
        MemorySettingsFields fresh;
        fresh.memoryEnabled = co_await std::move(readingEnabled);
        fresh.defaultForChats = co_await std::move(readingDefault);
        fresh.profile = co_await std::move(readingProfile);
        read = std::move(fresh);
    } catch (...) {
        logSwallowed(logSettings(), "memory settings read", std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    if (read) {
        fields_ = std::move(*read);
    }
    // The move above brings in the default false of loaded, so the flag has to be set after it.
    fields_.loaded = true;
    emit changed();
}

QCoro::Task<> MemorySettingsScreenState::setMemoryEnabled(bool value) {
    const Guard guard = generation_.guard();
    try {
        auto writing = store_.setMemoryEnabled(value);
        co_await std::move(writing);
        if (!guard) {
            co_return;
        }
        fields_.memoryEnabled = value;
        // Announced before the default is read, so the page shows the switch that was written even
        // if that read then fails.
        emit changed();
        auto readingDefault = store_.memoryInGlobalPrompt();
        const bool defaultForChats = co_await std::move(readingDefault);
        if (!guard) {
            co_return;
        }
        fields_.defaultForChats = defaultForChats;
    } catch (...) {
        logSwallowed(logSettings(), "memory switch", std::current_exception());
    }
    if (guard) {
        emit changed();
    }
}

QCoro::Task<> MemorySettingsScreenState::setDefaultForChats(bool value) {
    // The field is false until load or setMemoryEnabled has set it, so an earlier call writes
    // nothing.
    if (!fields_.memoryEnabled) {
        co_return;
    }
    const Guard guard = generation_.guard();
    try {
        auto writing = store_.setMemoryInGlobalPrompt(value);
        co_await std::move(writing);
        if (!guard) {
            co_return;
        }
        fields_.defaultForChats = value;
    } catch (...) {
        logSwallowed(logSettings(), "memory default switch", std::current_exception());
    }
    if (guard) {
        emit changed();
    }
}

QCoro::Task<> MemorySettingsScreenState::editMemory() {
    const Guard guard = generation_.guard();
    std::optional<QString> profile;
    try {
        // Read from the store and not taken from fields_: after a failed load that profile is
        // empty, and saving from it would replace the stored text.
        auto reading = store_.memoryProfile();
        profile = co_await std::move(reading);
    } catch (...) {
        logSwallowed(logSettings(), "memory profile read", std::current_exception());
    }
    // An empty stored profile still opens the editor; profile has no value only when the read
    // failed.
    if (!guard || !profile) {
        co_return;
    }
    auto opening = host_.open(MemoryEditorRequest{*profile});
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<> MemorySettingsScreenState::clearMemory() {
    const Guard guard = generation_.guard();
    HostAlert alert{HostText::key(QStringLiteral("i18n.memory_clear")),
                    HostText::key(QStringLiteral("i18n.memory_clear_detail")),
                    false,
                    {{HostText::key(QStringLiteral("i18n.cancel"))},
                     {HostText::key(QStringLiteral("i18n.clear")), true}}};
    auto asking = host_.showAlert(std::move(alert));
    const std::optional<int> answer = co_await std::move(asking);
    // Cancel answers 0 and a dismissed alert has no value; both differ from 1 and leave the
    // profile alone.
    if (!guard || answer != clearAnswer) {
        co_return;
    }
    bool cleared = false;
    try {
        auto saving = store_.saveMemoryProfile(QString());
        co_await std::move(saving);
        cleared = true;
    } catch (...) {
        logSwallowed(logSettings(), "memory profile clearing", std::current_exception());
    }
    if (!guard || !cleared) {
        co_return;
    }
    auto loading = load();
    co_await std::move(loading);
}

void MemorySettingsScreenState::back() {
    host_.closePage({});
}
