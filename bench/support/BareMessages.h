// A chat's messages read bare: the store's message statement through the SQLite C API, every
// column copied out, and with `decode` the JSON columns parsed by the same JSON library, which is
// the least any reader has to do.
#pragma once

#include "BareSqlite.h"
#include "core/Json.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bareSqlite {

constexpr const char* selectMessages =
    "SELECT id, topic_id, created_at, provider_id, role, content, provider_name, "
    "provider_preset_id, model_id, first_token_ms, total_ms, input_tokens, output_tokens, "
    "search_sources, attachments, knowledge_sources FROM messages WHERE topic_id = ? "
    "ORDER BY id";

struct BareMessage {
    std::int64_t id = 0, topicId = 0, createdAt = 0;
    std::optional<std::int64_t> providerId, firstTokenMs, totalMs, inputTokens, outputTokens;
    std::string role, content;
    std::optional<std::string> providerName, presetId, modelId, sources, attachments, knowledge;
    Json sourcesJson, attachmentsJson, knowledgeJson;
};

// Runs `statement` (selectMessages, prepared by the caller) for `topicId`.
inline std::vector<BareMessage> bareMessages(sqlite3_stmt* row, std::int64_t topicId, bool decode) {
    std::vector<BareMessage> result;
    sqlite3_bind_int64(row, 1, topicId);
    while (sqlite3_step(row) == SQLITE_ROW) {
        BareMessage message;
        message.id = sqlite3_column_int64(row, 0);
        message.topicId = sqlite3_column_int64(row, 1);
        message.createdAt = sqlite3_column_int64(row, 2);
        message.providerId = optionalInt(row, 3);
        message.role = text(row, 4);
        message.content = text(row, 5);
        message.providerName = optionalText(row, 6);
        message.presetId = optionalText(row, 7);
        message.modelId = optionalText(row, 8);
        message.firstTokenMs = optionalInt(row, 9);
        message.totalMs = optionalInt(row, 10);
        message.inputTokens = optionalInt(row, 11);
        message.outputTokens = optionalInt(row, 12);
        message.sources = optionalText(row, 13);
        message.attachments = optionalText(row, 14);
        message.knowledge = optionalText(row, 15);
        if (decode) {
            for (auto [stored, parsed] : {std::pair{&message.sources, &message.sourcesJson},
                                          std::pair{&message.attachments, &message.attachmentsJson},
                                          std::pair{&message.knowledge, &message.knowledgeJson}}) {
                if (*stored) {
                    *parsed = Json::parse(**stored);
                }
            }
        }
        result.push_back(std::move(message));
    }
    sqlite3_reset(row);
    return result;
}

// The same with a statement of its own, prepared and finalised around the read.
inline std::vector<BareMessage> bareMessages(sqlite3* db, std::int64_t topicId, bool decode) {
    sqlite3_stmt* row = nullptr;
    check(sqlite3_prepare_v2(db, selectMessages, -1, &row, nullptr), db);
    std::vector<BareMessage> result = bareMessages(row, topicId, decode);
    sqlite3_finalize(row);
    return result;
}

} // namespace bareSqlite
