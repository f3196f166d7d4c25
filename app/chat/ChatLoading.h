// What the chat shows and its reload: the first and every later load, a new chat and the reset
// to a new-chat draft, the model service list, the memory switch's answer and its hint, and the
// hand-over of a chat being left to the memory.
#pragma once

#include "core/ChatMessage.h"
#include "core/ChatSelection.h"
#include "core/ChatTopic.h"
#include "core/ProviderConfig.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class ChatHomeState;

class ChatLoading final {
public:
    explicit ChatLoading(ChatHomeState& state);

    // Reloads everything shown; the first run ends with the ready signal, also after a failure.
    QCoro::Task<> load();
    QCoro::Task<> newTopic(std::optional<qint64> projectId, bool explicitProject);
    // Resets the screen to a new-chat draft of that service, model and project; the composer
    // stays as it is.
    void beginDraft(const ProviderConfig* provider, std::optional<QString> model,
                    std::optional<qint64> projectId);
    // Opens the model service list with the detail area back at the chat, then reloads.
    QCoro::Task<> openProviders();
    QCoro::Task<bool> chatUsesMemory();
    QCoro::Task<> refreshFeatureHints();
    // Hands the chat being left to the memory, without the messages of its agent tasks.
    void scheduleMemoryUpdate(const std::optional<ChatTopic>& chat,
                              const std::vector<ChatMessage>& messages);

private:
    struct Reads;
    // Steps 2 to 9 of a load: every read, none applied. False when the screen went away.
    QCoro::Task<bool> read(Reads& reads, bool first);
    QCoro::Task<bool> readSpeechAvailable();
    QCoro::Task<bool> readWatchProcessing();
    bool apply(Reads& reads, bool first);
    // Saves the composer under its own key and reads the draft of what is shown, when they
    // differ or the composer holds none.
    QCoro::Task<> rebindDraft();
    // After a failed load: a composer holding another key's draft than the one shown keeps its
    // content under that key and is unbound.
    QCoro::Task<> unbindForeignDraft();

    ChatHomeState& state_;
};
