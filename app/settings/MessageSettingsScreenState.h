// The message settings page's controller: this chat's memory switch (when the chat passed one),
// the web search switch with the way into the search settings when nothing is configured, and
// the pages it opens. The view preferences it shows are written straight to AppPreferences.
#pragma once

#include "core/Generation.h"
#include "core/PageRequests.h"

#include <QObject>

#include <QCoroTask>

#include <optional>

class ChatStore;
class PageHost;

struct MessageSettingsFields final {
    std::optional<bool> chatUsesMemory; // none until the chat answered, or without a chat
    bool togglingMemory = false;
    bool searchEnabled = false;
    bool loadingSearch = true;
    bool savingSearch = false;
};

class MessageSettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // store and host must outlive the controller; request.canChangeSearch is required.
    MessageSettingsScreenState(ChatStore& store, PageHost& host, MessageSettingsRequest request,
                               QObject* parent = nullptr);

    const MessageSettingsFields& fields() const { return fields_; }
    // Both memory callbacks were given (the chat, outside projects).
    bool hasMemorySwitch() const;
    bool canChangeSearch() const { return request_.canChangeSearch(); }

    // The stored web search switch; anything but "1", or a failed read, is off.
    QCoro::Task<> loadSearch();
    // Whether this chat uses memory, from the chat; none without its callback. A failure of
    // the callback passes on.
    QCoro::Task<> loadChatMemory();
    // Flips this chat's memory through the chat and reads the result back; a failure or the
    // chat's refusal only makes the switch usable again.
    QCoro::Task<> toggleChatMemory();
    // Stores the web search switch; switching on first asks for a configured default service.
    QCoro::Task<> setSearchEnabled(bool value);
    // A default search service exists and has a key that is not blank.
    QCoro::Task<bool> searchConfigured();
    // The memory settings, then this chat's memory read again.
    QCoro::Task<> openMemorySettings();
    // The agent settings; a request it answers closes this page with it.
    QCoro::Task<> openAgentSettings();
    void back();

signals:
    void changed();

private:
    ChatStore& store_;
    PageHost& host_;
    MessageSettingsRequest request_;
    MessageSettingsFields fields_;
    Generation generation_;
};
