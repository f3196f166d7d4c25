// The schema of model_chat.db at version 7: creation, and the additive upgrade from 1 to 6.
#include "core/ChatStore.h"

#include <QSet>

#include <cctype>

#include <string>

namespace {

// Only names of the form letters, digits and underscores pass, with no digit first: "topics" is
// accepted, "2nd", "a-b" and an empty name are not. The casts matter because isalpha and isalnum
// are undefined for negative values, which a plain char can hold for bytes above 127.
bool isIdentifier(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            return false;
        }
    }
    return true;
}

// SQLite can bind values but not table or column names, so addMissingColumns has to put names into
// the statement text. It calls this first, and a bad name throws before any statement is built
// from it.
void requireIdentifier(std::string_view name) {
    if (!isIdentifier(name)) {
        throw StateError(QStringLiteral("not a schema identifier: %1")
                             .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
    }
}

std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string result;
    for (std::string_view piece : pieces) {
        result += piece;
    }
    return result;
}

} // namespace

// Reads the columns the table already has, then adds just the absent ones, because SQLite's ADD
// COLUMN has no "if not exists" form and fails on a duplicate. Running it twice therefore changes
// nothing. The definitions go into the statement as written, so they must be literals from the
// code.
void addMissingColumns(SqliteConnection& connection, std::string_view table,
                       ColumnDefinitions columns) {
    requireIdentifier(table);
    QSet<QString> present;
    {
        auto info = connection.prepare(joined({"PRAGMA table_info(", table, ")"}));
        while (info.step()) {
            // Column 1 of table_info is the name; column 0 is the position.
            present.insert(info.columnText(1));
        }
    }
    for (const auto& [name, definition] : columns) {
        requireIdentifier(name);
        if (!present.contains(QString::fromUtf8(name.data(), qsizetype(name.size())))) {
            connection.exec(joined({"ALTER TABLE ", table, " ADD COLUMN ", name, " ", definition}));
        }
    }
}

// Shared by creation and upgrade, hence IF NOT EXISTS throughout. Deleting a project takes its
// documents along, and these take their chunks. The primary key of knowledge_chunks allows one
// chunk per position in a document.
void createProjectTables(SqliteConnection& connection) {
    connection.execAll({
        "CREATE TABLE IF NOT EXISTS projects ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "name TEXT NOT NULL, "
        "instructions TEXT NOT NULL DEFAULT '', "
        "memory TEXT NOT NULL DEFAULT '')",
        "CREATE TABLE IF NOT EXISTS knowledge_documents ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, "
        "name TEXT NOT NULL, "
        "content TEXT NOT NULL, "
        "characters INTEGER NOT NULL, "
        "bytes INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS knowledge_chunks ("
        "document_id INTEGER NOT NULL REFERENCES knowledge_documents(id) ON DELETE CASCADE, "
        "position INTEGER NOT NULL, "
        "content TEXT NOT NULL, "
        "PRIMARY KEY(document_id, position))",
        "CREATE INDEX IF NOT EXISTS knowledge_project ON knowledge_documents(project_id)",
    });
}

// The order is fixed: projects must exist before topics can refer to it, and the index comes last
// because an upgraded topics table has no project_id until the columns are added.
void ensureProjectSchema(SqliteConnection& connection) {
    createProjectTables(connection);
    // SQLite accepts a NOT NULL column on a filled table only with a non-null default, so old
    // topics get pinned_at 0. A column with REFERENCES must default to NULL while foreign keys are
    // on, so they start outside any project.
    addMissingColumns(connection, "topics",
                      {{"project_id", "INTEGER REFERENCES projects(id) ON DELETE SET NULL"},
                       {"pinned_at", "INTEGER NOT NULL DEFAULT 0"}});
    addMissingColumns(connection, "messages", {{"knowledge_sources", "TEXT"}});
    connection.exec("CREATE INDEX IF NOT EXISTS topics_project ON topics(project_id)");
}

void ChatStore::createPromptTables(SqliteConnection& connection) {
    connection.execAll({
        "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS model_prompts ("
        "provider_id INTEGER NOT NULL REFERENCES providers(id) ON DELETE CASCADE, "
        "model TEXT NOT NULL, "
        "prompt TEXT NOT NULL, "
        "PRIMARY KEY(provider_id, model))",
    });
}

// The plain CREATE TABLE statements fail if a table is already there. A column added here also
// needs a step in upgradeSchema, or new and upgraded databases would differ.
void ChatStore::createSchema(SqliteConnection& connection) {
    connection.exec("CREATE TABLE providers ("
                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "name TEXT NOT NULL, "
                    "protocol TEXT NOT NULL, "
                    "base_url TEXT NOT NULL, "
                    "model TEXT NOT NULL, "
                    "preset_id TEXT)");
    createProjectTables(connection);
    // messages.provider_id has no REFERENCES, unlike topics.provider_id, so a message keeps the id
    // and name of its service after that service is deleted.
    connection.execAll({
        "CREATE TABLE topics ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "title TEXT NOT NULL, "
        "provider_id INTEGER REFERENCES providers(id) ON DELETE SET NULL, "
        "model TEXT NOT NULL, "
        "updated_at INTEGER NOT NULL, "
        "project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL, "
        "pinned_at INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE messages ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "topic_id INTEGER NOT NULL REFERENCES topics(id) ON DELETE CASCADE, "
        "role TEXT NOT NULL, "
        "content TEXT NOT NULL, "
        "created_at INTEGER NOT NULL, "
        "provider_id INTEGER, "
        "provider_name TEXT, "
        "provider_preset_id TEXT, "
        "model_id TEXT, "
        "first_token_ms INTEGER, "
        "total_ms INTEGER, "
        "input_tokens INTEGER, "
        "output_tokens INTEGER, "
        "search_sources TEXT, "
        "attachments TEXT, "
        "knowledge_sources TEXT)",
        "CREATE INDEX messages_topic ON messages(topic_id, id)",
    });
    createPromptTables(connection);
    connection.exec("CREATE INDEX topics_project ON topics(project_id)");
}

// Each step is tested on its own, so a database runs every step above its version: from 3 it runs
// the steps for 4, 5, 6 and 7, from 1 all six. A new version needs another step at the end.
void ChatStore::upgradeSchema(SqliteConnection& connection, int oldVersion) {
    if (oldVersion < 2) {
        addMissingColumns(connection, "providers", {{"preset_id", "TEXT"}});
        createPromptTables(connection);
    }
    if (oldVersion < 3) {
        addMissingColumns(connection, "messages",
                          {{"model_id", "TEXT"},
                           {"first_token_ms", "INTEGER"},
                           {"total_ms", "INTEGER"},
                           {"input_tokens", "INTEGER"},
                           {"output_tokens", "INTEGER"}});
    }
    if (oldVersion < 4) {
        addMissingColumns(connection, "messages",
                          {{"provider_id", "INTEGER"},
                           {"provider_name", "TEXT"},
                           {"provider_preset_id", "TEXT"}});
    }
    if (oldVersion < 5) {
        addMissingColumns(connection, "messages", {{"search_sources", "TEXT"}});
    }
    if (oldVersion < 6) {
        addMissingColumns(connection, "messages", {{"attachments", "TEXT"}});
    }
    if (oldVersion < 7) {
        ensureProjectSchema(connection);
    }
}

DatabaseOpenOptions ChatStore::openOptions() {
    DatabaseOpenOptions options;
    options.version = schemaVersion;
    options.onConfigure = [](SqliteConnection& connection) {
        connection.exec("PRAGMA foreign_keys = ON");
    };
    options.onCreate = [](SqliteConnection& connection, int) { createSchema(connection); };
    options.onUpgrade = [](SqliteConnection& connection, int oldVersion, int) {
        upgradeSchema(connection, oldVersion);
    };
    return options;
}
