/*
 * Opens one settings page per method and suspends until the host reports it closed. The pages'
 * answers are dropped and no member is used after the wait, so these coroutines need no guard.
 */
#include "settings/ModelSettingsScreenState.h"

#include "core/PageHost.h"
#include "core/PageRequests.h"

QCoro::Task<> ModelSettingsScreenState::openMemory() {
    auto opening = host_.open(MemorySettingsRequest{});
    co_await std::move(opening);
}

QCoro::Task<> ModelSettingsScreenState::openServices() {
    auto opening = host_.open(ProviderScreenRequest{});
    co_await std::move(opening);
}

QCoro::Task<> ModelSettingsScreenState::openPrompts() {
    auto opening = host_.open(PromptSettingsRequest{});
    co_await std::move(opening);
}

QCoro::Task<> ModelSettingsScreenState::openContext() {
    auto opening = host_.open(ChatContextRequest{.forAgent = false});
    co_await std::move(opening);
}

void ModelSettingsScreenState::back() {
    host_.closePage({});
}
