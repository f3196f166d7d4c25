// The pages a controller can open through its host, each with the type of its result. One
// header, so every opener and the page that answers agree on both.
#pragma once

#include "agent/AgentChatRequest.h"
#include "agent/AgentStore.h"
#include "chat/ChatModelSelectorState.h"
#include "chat/ProjectSelection.h"
#include "core/ChatAttachment.h"
#include "core/ChatProject.h"
#include "core/ModelPrompt.h"
#include "core/ProviderConfig.h"
#include "core/ProviderPreset.h"
#include "core/SearchProviderConfig.h"
#include "provider/ProviderQrScanMode.h"
#include "voice/VoiceCatalog.h"
#include "voice/VoiceProviderConfig.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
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

// The context window choice of the chat (forAgent false) or of the agent; closes with nothing.
struct ChatContextRequest final {
    using Result = std::monostate;
    bool forAgent = false;
};

// The model settings hub: memory, services, prompts and the context window; closes with nothing.
struct ModelSettingsRequest final {
    using Result = std::monostate;
};

// The cross-chat memory switches and its profile; closes with nothing.
struct MemorySettingsRequest final {
    using Result = std::monostate;
};

// The agent's settings; answers a request to run or open an agent task in the chat.
struct AgentSettingsRequest final {
    using Result = AgentChatRequest;
};

// The editor that saves an agent task's answer (artifact none) or one of its files as a note of
// a project, starting with text as the note; closes with nothing.
struct AgentNoteEditorRequest final {
    using Result = std::monostate;
    std::shared_ptr<const AgentTask> task;
    QString text;
    std::optional<Json> artifact;
};

// The preview of an agent task's file: its text source under its name, with the result actions
// for that file; closes with nothing.
struct AgentArtifactPreviewRequest final {
    using Result = std::monostate;
    std::shared_ptr<const AgentTask> task;
    Json artifact;
    AgentArtifactSource source;
};

// The page of one agent task, followed live while it runs; answers a request for the chat when
// its controls hand one over, none from its back button.
struct AgentTaskPageRequest final {
    using Result = AgentChatRequest;
    std::shared_ptr<AgentTask> task;
};

// Every stored agent task, each opening its page; passes on a request a task page returns.
struct AgentHistoryPageRequest final {
    using Result = AgentChatRequest;
};

// The modal popup that asks for an instruction to add to an agent task; answers the trimmed
// text, or none on a cancel.
struct AgentInstructionRequest final {
    using Result = QString;
};

// The message settings. canChangeSearch says whether the web search switch may be flipped now;
// the chat alone passes its memory switch (whether this chat uses memory, and the flip).
struct MessageSettingsRequest final {
    using Result = AgentChatRequest;
    std::function<bool()> canChangeSearch;
    std::function<QCoro::Task<bool>()> chatUsesMemory;
    std::function<QCoro::Task<>()> toggleChatMemory;
};

// The data and privacy page; answers true after all local data was cleared.
struct PrivacyRequest final {
    using Result = bool;
    std::function<bool()> canClearData;
};

// What the settings hub hands back to the chat: a stored file to locate, or an agent request.
using SettingsHubResult = std::variant<StoredChatFile, AgentChatRequest>;

// The settings hub; canClearData says whether clearing all data (and the search switch) is
// allowed now.
struct SettingsHubRequest final {
    using Result = SettingsHubResult;
    std::function<bool()> canClearData;
};

// The model switch of the chat: the services, the recently used models and the service's list;
// answers the chosen service and model.
struct ChatModelSelectorRequest final {
    using Result = ChatModelSelection;
    ChatModelSelectorOptions options;
};

// The general settings: privacy, language, appearance and about; closes with nothing.
struct GeneralSettingsRequest final {
    using Result = std::monostate;
    std::function<bool()> canClearData;
};

// The mode and accent skin; closes with nothing.
struct AppearanceRequest final {
    using Result = std::monostate;
};

// The version, the maker's links, the contact and the way to the licences; closes with nothing.
struct AboutRequest final {
    using Result = std::monostate;
};

// The open-source licences under the application's name and version (none until known).
struct LicensesRequest final {
    using Result = std::monostate;
    QString applicationName;
    std::optional<QString> version;
};

// The speech services; closes with nothing.
struct VoiceSettingsRequest final {
    using Result = std::monostate;
};

// The editor of one speech service, a new one when config is none; closes with nothing.
struct VoiceServiceEditorRequest final {
    using Result = std::monostate;
    std::optional<VoiceProviderConfig> config;
};

// The watch companion's settings (phones only); closes with nothing.
struct WatchSettingsRequest final {
    using Result = std::monostate;
};

// The editor of the memory profile, starting from profile; closes with nothing, saved or not.
struct MemoryEditorRequest final {
    using Result = std::monostate;
    QString profile;
};

// The picker of a speech service's model or voice id: its title (a final text), the examples,
// the id the field holds and the service's own list (none: no refresh); answers the chosen id.
struct VoiceCatalogPickerRequest final {
    using Result = QString;
    QString title;
    QList<VoiceCatalogOption> examples;
    QString initialId;
    std::function<QCoro::Task<QList<VoiceCatalogOption>>()> loadOptions;
};
