// Which chat operations the busy flags allow: one table for every operation of the chat screen,
// so that a view, a keyboard shortcut and the controller all refuse the same way.
#pragma once

#include <QString>

#include <bitset>
#include <initializer_list>

// The conditions that hold an operation back. Each is "raised" when it blocks: draftNotReady
// while the composer does not hold its draft, noChatShown while a new-chat draft is shown.
enum class ChatBusy {
    draftNotReady,
    switching,
    attaching,
    importingShare,
    sending,
    replying,
    isRecording,
    transcribing,
    recordingStarting,
    voicePressActive,
    watchProcessing,
    initialLoading,
    agentRunActive,
    noChatShown,
    pageAboveChat,
    pageAboveMain,
    inBackground,
};
inline constexpr int chatBusyCount = int(ChatBusy::inBackground) + 1;

class ChatBusySet final {
public:
    ChatBusySet() = default;
    ChatBusySet(std::initializer_list<ChatBusy> raised) {
        for (ChatBusy busy : raised) {
            set(busy);
        }
    }
    void set(ChatBusy busy, bool raised = true) { bits_.set(std::size_t(busy), raised); }
    bool has(ChatBusy busy) const { return bits_.test(std::size_t(busy)); }

private:
    std::bitset<chatBusyCount> bits_;
};

enum class ChatOperation {
    send,
    retry,
    resumeAgent,
    switchChat,
    revealMessage,
    newChat,
    draftToProject,
    draftChanged,
    pickAttachment,
    dropFiles,
    importShare,
    assignProject,
    chooseProjects,
    changeModel,
    voiceDown,
    toggleVoiceMode,
    watchReload,
    scheduleMemory,
    changeSearch,
    // The desktop drop target taking drops, and the removal of one attachment.
    dropTarget,
    removeAttachment,
};

struct ChatRefusal final {
    enum class Kind { allowed, silent, notice };
    Kind kind = Kind::allowed;
    QString noticeKey; // only for notice

    bool allowed() const { return kind == Kind::allowed; }
    static ChatRefusal allow() { return {}; }
    static ChatRefusal silent() { return {Kind::silent, {}}; }
    static ChatRefusal notice(QString key) { return {Kind::notice, std::move(key)}; }

    friend bool operator==(const ChatRefusal&, const ChatRefusal&) = default;
};

// The outcome of starting the operation with these conditions raised. Silent refusals come
// before notices, so a send that cannot start anyway never tells of a busy agent.
ChatRefusal chatBusyPolicy(ChatOperation operation, const ChatBusySet& busy);
