// The catalogue of settings keys (one row of the settings table each), the builders of the keyed
// families, and the number readers the store shares. Every other value is read where it is
// used, by the one reader of its key.
#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace settingsKeys {

// Preferences.
inline constexpr QLatin1String appLanguage{"app_language"};
inline constexpr QLatin1String appSkin{"app_skin"};
inline constexpr QLatin1String appAppearance{"app_appearance"};
inline constexpr QLatin1String chatInfoSimple{"chat_info_simple"};
inline constexpr QLatin1String agentEnabled{"agent_enabled"};
inline constexpr QLatin1String chatContextWindowTokens{"chat_context_window_tokens"};
inline constexpr QLatin1String agentContextWindowTokens{"agent_context_window_tokens"};
inline constexpr QLatin1String voiceAutoRead{"voice_auto_read"};
inline constexpr QLatin1String umengDiagnosticsConsent{"umeng_diagnostics_consent_v1"};

// Prompts and memory.
inline constexpr QLatin1String globalPrompt{"global_prompt"};
inline constexpr QLatin1String memoryEnabled{"memory_enabled"};
inline constexpr QLatin1String memoryInGlobalPrompt{"memory_in_global_prompt"};
inline constexpr QLatin1String memoryProfile{"memory_profile"};
inline constexpr QLatin1String memoryRevision{"memory_revision"};

// Model, search and speech services.
inline constexpr QLatin1String searchProviders{"search_providers"};
inline constexpr QLatin1String searchProviderId{"search_provider_id"};
inline constexpr QLatin1String searchEnabled{"search_enabled"};
inline constexpr QLatin1String voiceProviders{"voice_providers"};
inline constexpr QLatin1String voiceAsrId{"voice_asr_id"};
inline constexpr QLatin1String voiceTtsId{"voice_tts_id"};
inline constexpr QLatin1String voiceAutoSend{"voice_auto_send"};
inline constexpr QLatin1String systemTtsVoiceId{"system_tts_voice_id"};
inline constexpr QLatin1String lastChatSelection{"last_chat_selection"};
inline constexpr QLatin1String watchChatSelection{"watch_chat_selection"};
inline constexpr QLatin1String watchProviderId{"watch_provider_id"}; // legacy, read only
inline constexpr QLatin1String watchModelId{"watch_model_id"};       // legacy, read only

// Composer drafts.
inline constexpr QLatin1String chatDraftEpoch{"chat_draft_epoch"};

// Watch companion.
inline constexpr QLatin1String watchTtsEnabled{"watch_tts_enabled"};
inline constexpr QLatin1String watchTopicId{"watch_topic_id"};

// Saving one of exactly these keys through ChatStore::saveSetting fires the
// configuration-change broadcast.
inline constexpr std::array<QLatin1String, 6> configurationChangeKeys{
    searchEnabled, searchProviderId, voiceAsrId, voiceTtsId, watchTtsEnabled, systemTtsVoiceId};

// Family prefixes; the builders below join an id to them.
inline constexpr QLatin1String chatInfoPrefix{"chat_info_"};
inline constexpr QLatin1String chatInfoSimplePrefix{"chat_info_simple_"};
inline constexpr QLatin1String memoryTopicPrefix{"memory_topic_"};
inline constexpr QLatin1String memoryCursorPrefix{"memory_cursor_"};
inline constexpr QLatin1String modelCachePrefix{"model_cache_"};
inline constexpr QLatin1String chatDraftTopicPrefix{"chat_draft:topic:"};
inline constexpr QLatin1String chatDraftNewPrefix{"chat_draft:new:"};
inline constexpr QLatin1String agentTaskPrefix{"agent_task:"};
inline constexpr QLatin1String agentNotePrefix{"agent_note:"};
inline constexpr QLatin1String watchTurnPrefix{"watch_turn_"};
inline constexpr QLatin1String watchSequencePrefix{"watch_sequence_"};
inline constexpr QLatin1String watchConversationPrefix{"watch_conversation_"};
inline constexpr QLatin1String watchSearchTopicPrefix{"watch_search_topic_"};

// GLOB patterns of the families the store reads by pattern.
inline constexpr QLatin1String agentTaskPattern{"agent_task:*"};
inline constexpr QLatin1String chatDraftPattern{"chat_draft:*"};

// `item` is the name of a ChatInfoField value (modelId, firstFrame, totalTime, tokens,
// characters, copy, speech).
QString chatInfo(const QString& item);
QString chatInfoSimpleItem(const QString& item);
QString memoryTopic(std::int64_t topicId);
QString memoryCursor(std::int64_t topicId);
QString modelCache(std::int64_t providerId);
QString chatDraftTopic(std::int64_t topicId);
QString chatDraftNew(std::int64_t projectId); // 0 outside projects
QString agentTask(const QString& taskId);
QString agentNote(const QString& taskId, const QString& file, std::int64_t projectId);
// GLOB pattern of every agent note of one task; `taskId` must be a lower-case UUID.
QString agentNotesPattern(const QString& taskId);
QString watchTurn(const QString& turnId);
QString watchSequence(const QString& conversationId);
QString watchConversation(const QString& conversationId);
QString watchSearchTopic(std::int64_t topicId);

} // namespace settingsKeys

namespace settingValues {

// The stored text of a switch: "1" on, "0" off.
inline QString switchText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// A decimal integer (an optional sign and ASCII digits, within 64 bits); anything else, and an
// absent row, is nullopt.
std::optional<std::int64_t> number(const std::optional<QString>& stored);

// `memory_revision` and `memory_cursor_<topicId>`: a number, 0 when absent or unreadable.
std::int64_t counter(const std::optional<QString>& stored);

} // namespace settingValues
