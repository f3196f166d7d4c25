// The store reads of one reload of the chat controller awaited one after another, with nothing
// applied: the floor that a reload's own cost is measured against.
#pragma once

#include "agent/AgentStore.h"
#include "chat/ChatDraftStore.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "voice/SelectedVoice.h"

#include <QCoroTask>

#include <cstddef>

// The number of chats and messages read.
inline QCoro::Task<std::size_t> bareChatReload(ChatStore& store, ChatDraftStore& drafts,
                                               qint64 chat) {
    auto epoch = drafts.refreshEpoch();
    (void)co_await std::move(epoch);
    auto providers = store.providers();
    (void)co_await std::move(providers);
    auto search = store.setting(QString(settingsKeys::searchEnabled));
    (void)co_await std::move(search);
    auto voice = selectedVoiceId(store, QString(settingsKeys::voiceTtsId));
    (void)co_await std::move(voice);
    auto topics = store.topics();
    const std::vector<ChatTopic> list = co_await std::move(topics);
    auto projects = store.projects();
    (void)co_await std::move(projects);
    auto messages = store.messages(chat);
    const std::vector<ChatMessage> shown = co_await std::move(messages);
    AgentStore agents(store);
    auto tasks = agents.forTopic(chat);
    (void)co_await std::move(tasks);
    auto memoryOn = store.memoryEnabled();
    (void)co_await std::move(memoryOn);
    auto own = store.memoryTopicOverride(chat);
    (void)co_await std::move(own);
    auto byDefault = store.memoryInGlobalPrompt();
    (void)co_await std::move(byDefault);
    co_return list.size() + shown.size();
}
