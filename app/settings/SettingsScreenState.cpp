/*
 * Lists the pages of the settings hub and opens the chosen one, waiting until it closes. Library,
 * agent and message settings go through openAndPassBack, where an answer also closes the hub and
 * travels on as the hub's own result. The other pages are opened directly and whatever they answer
 * is dropped, so the hub stays open after them.
 */
#include "settings/SettingsScreenState.h"

#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/Platform.h"

namespace settingsHub {

// The watch entry is put in between web search and message settings, so the order of the others
// stays the same. With a companion the list has seven entries and watch is the fifth; without one
// it has six.
std::vector<SettingsHubEntry> secondSection() {
    std::vector<SettingsHubEntry> entries{SettingsHubEntry::modelSettings, SettingsHubEntry::agent,
                                          SettingsHubEntry::voice, SettingsHubEntry::webSearch};
    if (platform::supportsWatchCompanion()) {
        entries.push_back(SettingsHubEntry::watch);
    }
    entries.push_back(SettingsHubEntry::messageSettings);
    entries.push_back(SettingsHubEntry::general);
    return entries;
}

} // namespace settingsHub

SettingsScreenState::SettingsScreenState(PageHost& host, std::function<bool()> canClearData,
                                         QObject* parent)
    : QObject(parent)
    , host_(host)
    , canClearData_(std::move(canClearData)) {}

template <typename Request> QCoro::Task<> SettingsScreenState::openAndPassBack(Request request) {
    const Guard guard = generation_.guard();
    auto opening = host_.open(std::move(request));
    std::optional<typename Request::Result> result = co_await std::move(opening);
    // No result means the page was left without an answer, and the hub stays as it is. A guard
    // that no longer holds means host_ must not be asked to close anything for this hub.
    if (!result || !guard) {
        co_return;
    }
    // The answer is wrapped as SettingsHubResult before it goes into std::any, so the receiver
    // unpacks one type whichever page answered.
    host_.closePage(std::any(SettingsHubResult(std::move(*result))));
}

QCoro::Task<> SettingsScreenState::open(SettingsHubEntry entry) {
    switch (entry) {
    case SettingsHubEntry::library: {
        auto opening = openAndPassBack(ResourceLibraryRequest{});
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::agent: {
        auto opening = openAndPassBack(AgentSettingsRequest{});
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::messageSettings: {
        // From the hub the page gets no memory switch: no chat is behind it.
        MessageSettingsRequest request;
        // The idle check is copied as a function, not called here, so the page can ask for the
        // current state while it is open.
        request.canChangeSearch = canClearData_;
        auto opening = openAndPassBack(std::move(request));
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::modelSettings: {
        auto opening = host_.open(ModelSettingsRequest{});
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::voice: {
        auto opening = host_.open(VoiceSettingsRequest{});
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::webSearch: {
        auto opening = host_.open(SearchSettingsRequest{});
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::watch: {
        auto opening = host_.open(WatchSettingsRequest{});
        co_await std::move(opening);
        break;
    }
    case SettingsHubEntry::general: {
        auto opening = host_.open(GeneralSettingsRequest{canClearData_});
        co_await std::move(opening);
        break;
    }
    }
}

void SettingsScreenState::back() {
    // An empty std::any is a close without a result.
    host_.closePage(std::any());
}
