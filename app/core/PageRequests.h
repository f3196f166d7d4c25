// The pages a controller can open through its host, each with the type of its result. One
// header, so every opener and the page that answers agree on both.
#pragma once

#include "chat/ProjectSelection.h"
#include "core/ChatAttachment.h"
#include "core/ChatProject.h"
#include "core/ModelPrompt.h"
#include "core/ProviderConfig.h"
#include "core/ProviderPreset.h"
#include "core/SearchProviderConfig.h"
#include "provider/ProviderQrScanMode.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// The list of model services; answers whether anything changed.
struct ProviderScreenRequest final {
    using Result = bool;
};

// The editor of one model service, new from a preset or an existing one; answers true after a
// save.
struct ProviderEditorRequest final {
    using Result = bool;
    std::optional<ProviderPreset> preset;
    std::optional<ProviderConfig> config;
};

// The QR scanner in one of its modes: a bare API key answers the key as read, a whole service
// answers true once it is stored.
template <ProviderQrScanMode scanMode> struct ProviderQrScanRequest;
template <> struct ProviderQrScanRequest<ProviderQrScanMode::apiKey> final {
    using Result = QString;
    static constexpr ProviderQrScanMode mode = ProviderQrScanMode::apiKey;
};
template <> struct ProviderQrScanRequest<ProviderQrScanMode::config> final {
    using Result = bool;
    static constexpr ProviderQrScanMode mode = ProviderQrScanMode::config;
};
using ProviderKeyScanRequest = ProviderQrScanRequest<ProviderQrScanMode::apiKey>;
using ProviderServiceScanRequest = ProviderQrScanRequest<ProviderQrScanMode::config>;

// The web search settings: the services and the default one; closes with nothing.
struct SearchSettingsRequest final {
    using Result = std::monostate;
};

// The editor of one search service, a new one when config is none; closes with nothing.
struct SearchServiceEditorRequest final {
    using Result = std::monostate;
    std::optional<SearchProviderConfig> config;
};

// The preview of one attachment; it answers nothing.
struct AttachmentPreviewRequest final {
    using Result = std::monostate;
    ChatAttachment attachment;
};

// The library of stored files; answers the file the user asked to locate in its chat.
struct ResourceLibraryRequest final {
    using Result = StoredChatFile;
};

// The project list as the chat list's filter (pickOnly false) or as a picker; showUngrouped adds
// the row of the chats outside projects. Answers the choice.
struct ProjectsScreenRequest final {
    using Result = ProjectSelection;
    bool pickOnly = false;
    bool showUngrouped = true;
};

// The editor of one project, or of a new one; it answers nothing.
struct ProjectEditorRequest final {
    using Result = std::monostate;
    std::optional<ChatProject> project;
};

// A note written for a project's knowledge base.
struct KnowledgeNote final {
    QString name;
    QString content;
};

// The page that writes a note; answers the note on save.
struct KnowledgeNoteRequest final {
    using Result = KnowledgeNote;
};

// The viewer of one knowledge document; answers true when the user asked to delete it.
struct KnowledgeDocumentRequest final {
    using Result = bool;
    QString name;
    QString text;
};

// The model picker over a service's list: its ids, the refresh it offers (none: no refresh) and
// the time the list was fetched; answers the picked id.
struct ModelPickerRequest final {
    using Result = QString;
    QStringList models;
    std::function<QCoro::Task<QStringList>()> refresh;
    std::optional<QDateTime> fetchedAt;
};

// The prompts page: the global prompt and the per-model prompts. It answers nothing.
struct PromptSettingsRequest final {
    using Result = std::monostate;
};

// The editor of one prompt: the global one (globalPrompt given) or a per-model one (providers
// given, with the prompt edited or none to add one); answers true after a save or a delete.
struct PromptEditorRequest final {
    using Result = bool;
    std::optional<QString> globalPrompt;
    std::optional<std::vector<ProviderConfig>> providers;
    std::optional<ModelPrompt> modelPrompt;
};
