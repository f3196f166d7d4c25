// The per-model prompts (rows of model_prompts) and the pieces a chat's system prompt is put
// together from: the global prompt, the cross-chat memory block and the model prompt.
#pragma once

#include <QString>

#include <optional>

struct ModelPrompt {
    qint64 providerId = 0;
    QString model; // compared exactly, case included
    QString prompt;

    friend bool operator==(const ModelPrompt&, const ModelPrompt&) = default;
};

inline constexpr qsizetype maxMemoryProfileCodePoints = 800;

// Trimmed, and at most its first 800 code points.
QString clipMemoryProfile(const QString& profile);
// The clipped profile under its framing line; empty for a profile that clips to nothing.
QString memoryPromptBlock(const QString& profile);
// The trimmed global prompt, the memory block and the trimmed model prompt, the empty ones
// left out, joined by one empty line.
QString composeSystemPrompt(const QString& globalPrompt, const QString& modelPrompt,
                            const QString& memory = QString());
// The memory default for chats without their own switch: memory_in_global_prompt "1" or "0",
// else whether memory is enabled.
bool memoryDefaultForChats(bool memoryEnabled, const std::optional<QString>& storedInGlobalPrompt);
// Whether memory applies to one chat outside projects, from the three stored settings.
bool memoryAppliesToChat(const std::optional<QString>& memoryEnabled,
                         const std::optional<QString>& inGlobalPrompt,
                         const std::optional<QString>& topicSwitch);
QString memoryTopicSetting(qint64 topicId);
QString memoryCursorSetting(qint64 topicId);
