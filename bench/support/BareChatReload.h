// The reads of one reload of the chat controller done bare, the floor a reload's own cost is
// measured against: the store's statements through the SQLite C API on a connection of their
// own, on the calling thread, in the reload's order, every row copied out into plain values and
// the JSON columns parsed by the same JSON library. No store, controller or thread hop.
#pragma once

#include "BareChatList.h"
#include "BareMessages.h"
#include "BareSqlite.h"
#include "core/Json.h"

#include <QString>

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BareChatReload final {
public:
    explicit BareChatReload(const QString& databasePath) {
        bareSqlite::check(sqlite3_open_v2(databasePath.toUtf8().constData(), &db_,
                                          SQLITE_OPEN_READWRITE, nullptr),
                          db_);
        sqlite3_busy_timeout(db_, 5000);
        prepare(setting_, "SELECT value FROM settings WHERE key = ? LIMIT 1");
        prepare(settingsGlob_, "SELECT value FROM settings WHERE key GLOB ? ORDER BY rowid");
        prepare(providers_, "SELECT id, name, base_url, model, protocol, preset_id FROM providers "
                            "ORDER BY id DESC");
        prepare(topics_, bareSqlite::selectTopics);
        prepare(projects_, "SELECT id, name, instructions, memory FROM projects ORDER BY id DESC");
        prepare(messages_, bareSqlite::selectMessages);
    }
    ~BareChatReload() {
        for (sqlite3_stmt* statement :
             {setting_, settingsGlob_, providers_, topics_, projects_, messages_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    BareChatReload(const BareChatReload&) = delete;
    BareChatReload& operator=(const BareChatReload&) = delete;

    // The number of chats and messages read.
    std::size_t run(std::int64_t chat) {
        // The draft epoch is read in a write transaction (a fresh profile writes it).
        bareSqlite::exec(db_, "BEGIN IMMEDIATE");
        (void)read("chat_draft_epoch");
        bareSqlite::exec(db_, "COMMIT");
        std::vector<std::string> services;
        while (sqlite3_step(providers_) == SQLITE_ROW) {
            for (int column = 0; column < 6; ++column) {
                services.push_back(bareSqlite::text(providers_, column));
            }
        }
        sqlite3_reset(providers_);
        (void)read("search_enabled");
        if (read("voice_tts_id").empty()) {
            (void)read("voice_providers");
        }
        std::vector<bareSqlite::BareTopic> topics;
        while (sqlite3_step(topics_) == SQLITE_ROW) {
            topics.push_back(bareSqlite::bareTopic(topics_));
        }
        sqlite3_reset(topics_);
        std::vector<std::string> projects;
        while (sqlite3_step(projects_) == SQLITE_ROW) {
            for (int column = 0; column < 4; ++column) {
                projects.push_back(bareSqlite::text(projects_, column));
            }
        }
        sqlite3_reset(projects_);
        const std::vector<bareSqlite::BareMessage> messages =
            bareSqlite::bareMessages(messages_, chat, true);
        const char* taskKeys = "agent_task:*";
        sqlite3_bind_text(settingsGlob_, 1, taskKeys, -1, SQLITE_STATIC);
        std::vector<Json> tasks;
        while (sqlite3_step(settingsGlob_) == SQLITE_ROW) {
            tasks.push_back(Json::parse(bareSqlite::text(settingsGlob_, 0), nullptr, false));
        }
        sqlite3_reset(settingsGlob_);
        (void)read("memory_enabled");
        (void)read("memory_topic_" + std::to_string(chat));
        (void)read("memory_in_global_prompt");
        return topics.size() + messages.size();
    }

private:
    void prepare(sqlite3_stmt*& statement, const char* sql) {
        bareSqlite::check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db_);
    }
    std::string read(const std::string& key) {
        sqlite3_bind_text(setting_, 1, key.c_str(), int(key.size()), SQLITE_STATIC);
        std::string value;
        if (sqlite3_step(setting_) == SQLITE_ROW) {
            value = bareSqlite::text(setting_, 0);
        }
        sqlite3_reset(setting_);
        return value;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* setting_ = nullptr;
    sqlite3_stmt* settingsGlob_ = nullptr;
    sqlite3_stmt* providers_ = nullptr;
    sqlite3_stmt* topics_ = nullptr;
    sqlite3_stmt* projects_ = nullptr;
    sqlite3_stmt* messages_ = nullptr;
};
