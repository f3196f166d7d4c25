/*
 * Holds the state of the chat list and turns it into rows. Loads, searches and actions run as
 * launched tasks that write into fields_, and refreshRows() then rebuilds the model from fields_
 * and inputs_ and announces the change. A Guard taken before a wait tells whether the controller
 * still exists after it, and searchGeneration tells whether a search's answer is still wanted.
 * Actions that change the store go through run(), which reports failures, and end in a reload,
 * which in turn repeats the search.
 */
#include "chat/TopicScreenState.h"

#include "chat/TopicListStore.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/InputLimit.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Text.h"

#include <algorithm>

namespace {

constexpr qsizetype titleUnits = 60;
const QString failedKey = QStringLiteral("i18n.project_operation_failed");

} // namespace

// rows_ is a member with this object as its QObject parent. Members are destroyed before the base
// class, so the model has left the child list by the time the base deletes its children.
TopicScreenState::TopicScreenState(TopicListStore& store, TimerSource& timers, PageHost& host,
                                   std::function<std::optional<qint64>()> agentTopic,
                                   TopicScreenOperations operations, TopicScreenInputs inputs,
                                   QObject* parent)
    : QObject(parent)
    , store_(store)
    , timers_(timers)
    , host_(host)
    , agentTopic_(std::move(agentTopic))
    , operations_(std::move(operations))
    , inputs_(std::move(inputs))
    , rows_(this) {}

// The debounce callback captures this, so its timer must go too. Loads and actions still waiting
// find out through their Guards.
TopicScreenState::~TopicScreenState() {
    cancelSearch();
}

// A query that is not blank decides the body before the chats do. Rows come before loadFailed, so
// after a failed reload the chats of an earlier load stay on show, and the failure takes the body
// only when there is no row.
TopicBody TopicScreenState::body() const {
    if (!text::isBlank(fields_.query)) {
        if (fields_.searching) {
            return TopicBody::spinner;
        }
        return fields_.matches.empty() ? TopicBody::noResults : TopicBody::matches;
    }
    if (rows_.rowCount() > 0) {
        return TopicBody::chats;
    }
    return fields_.loadFailed ? TopicBody::loadFailed : TopicBody::noChats;
}

QString TopicScreenState::filterName() const {
    return ::filterName(inputs_.selection, fields_.projects);
}

void TopicScreenState::start() {
    reload();
}

void TopicScreenState::setInputs(TopicScreenInputs inputs) {
    // The page hands them over on every change it shows; the same again changes no row.
    if (inputs == inputs_) {
        return;
    }
    // Only the revision and the filter call for new data; a change of the current or replying chat
    // is served from what is loaded.
    const bool reloads =
        inputs.revision != inputs_.revision || !(inputs.selection == inputs_.selection);
    inputs_ = std::move(inputs);
    if (reloads) {
        // A search started under the old filter may still answer; the new generation makes
        // search() drop that answer. The search for the new filter comes at the end of load().
        ++fields_.searchGeneration;
        cancelSearch();
        reload();
    }
    // Applies the new filter or current chat to the chats already loaded, without waiting for the
    // reload.
    refreshRows();
}

void TopicScreenState::setQuery(const QString& query) {
    fields_.query = query;
    ++fields_.searchGeneration;
    cancelSearch();
    // Set before the delay runs out, so the spinner shows from the first letter on instead of hits
    // for the previous query.
    fields_.searching = !text::isBlank(query);
    // A blank query is scheduled too: search() then clears the old matches.
    scheduleSearch();
    refreshRows();
}

void TopicScreenState::scheduleSearch() {
    searchDebounce_ = timers_.start(searchDelayMs, [this] {
        searchDebounce_.reset();
        launch(logChat, "history search", [this] { return search(); });
    });
}

// Stops both stages of a search, the waiting delay and the running query. It leaves
// fields_.searching and the generation alone; setInputs() and setQuery() raise the generation
// themselves, which also turns away an answer that arrives despite the cancellation.
void TopicScreenState::cancelSearch() {
    searchDebounce_.reset();
    if (runningSearch_) {
        runningSearch_->cancel();
        runningSearch_.reset();
    }
}

QCoro::Task<> TopicScreenState::search() {
    // Takes a generation of its own, so that of two overlapping searches only the later one may
    // write its result. If this one holds 5 and a keystroke raises the counter to 6, its answer is
    // dropped.
    const quint64 generation = ++fields_.searchGeneration;
    fields_.error.reset();
    const QString query = text::trimmed(fields_.query);
    if (query.isEmpty()) {
        fields_.matches.clear();
        fields_.searching = false;
        refreshRows();
        co_return;
    }
    fields_.searching = true;
    refreshRows();
    const Guard guard(this);
    DatabaseCancellation cancellation;
    // Kept so that cancelSearch() can reach the query while this coroutine waits for it.
    runningSearch_ = cancellation;
    try {
        auto task = store_.searchHistory(query, inputs_.selection.projectId,
                                         inputs_.selection.ungroupedOnly, cancellation);
        std::vector<HistoryMatch> matches = co_await std::move(task);
        // The Guard is tested first, since fields_ is gone with the controller. An outdated search
        // also leaves runningSearch_ alone, because that may already belong to a newer one.
        if (!guard || fields_.searchGeneration != generation) {
            co_return;
        }
        runningSearch_.reset();
        fields_.matches = std::move(matches);
        fields_.searching = false;
    } catch (const DatabaseCancelledException&) {
        // A cancellation is not a failure: nothing is logged or shown, and the fields are left to
        // the call that cancelled.
        co_return;
    } catch (...) {
        if (!guard || fields_.searchGeneration != generation) {
            co_return;
        }
        logSwallowed(logChat(), "history search", std::current_exception());
        runningSearch_.reset();
        fields_.searching = false;
        fields_.error = failedKey;
    }
    refreshRows();
}

QCoro::Task<> TopicScreenState::load() {
    // The store is reached through this object: each read waits for the one before, and the
    // next starts only while the panel is still there.
    const Guard guard(this);
    try {
        auto topics = co_await store_.topics();
        if (!guard) {
            co_return;
        }
        auto projects = co_await store_.projects();
        if (!guard) {
            co_return;
        }
        auto providers = co_await store_.providers();
        if (!guard) {
            co_return;
        }
        auto watched = co_await store_.watchTopicIds();
        if (!guard) {
            co_return;
        }
        auto searched = co_await store_.searchedTopicIds();
        if (!guard) {
            co_return;
        }
        // The lists are taken over together, after the last read has succeeded. A failure in any
        // of the five reads therefore leaves the previous lists whole rather than mixing new chats
        // with old projects.
        fields_.topics = std::move(topics);
        fields_.projects = std::move(projects);
        fields_.providers = std::move(providers);
        fields_.watchTopicIds = std::move(watched);
        fields_.searchedTopicIds = std::move(searched);
        fields_.loadFailed = false;
    } catch (...) {
        // A list that could not be read must never look like an empty one.
        if (guard) {
            logSwallowed(logChat(), "chat list load", std::current_exception());
            fields_.loadFailed = true;
        }
    }
    // Needed after the handler as well, which also runs when the controller went away during a
    // failing read.
    if (!guard) {
        co_return;
    }
    refreshRows();
    if (!fields_.loadFailed) {
        // Hits for the current query are looked up again in the reloaded data; with a blank query
        // this only clears the matches and the error.
        co_await search();
    }
}

void TopicScreenState::reload() {
    launch(logChat, "chat list load", [this] { return load(); });
}

// For changes made from this panel. load() handles read failures itself, so onChanged is called
// after a failed reload too.
QCoro::Task<> TopicScreenState::loadAndTell() {
    const Guard guard(this);
    co_await load();
    if (guard && operations_.onChanged) {
        operations_.onChanged();
    }
}

// Fills the model in one of three ways. A blank query gives the filtered chats, a finished search
// gives its matches, and a search still under way gives neither, so the list is empty behind the
// spinner. It emits changed() itself, so callers need not.
void TopicScreenState::refreshRows() {
    TopicListModel::Source source;
    source.showMatches = !text::isBlank(fields_.query) && !fields_.searching;
    if (source.showMatches) {
        source.matches = fields_.matches;
    } else if (text::isBlank(fields_.query)) {
        source.topics = visibleTopics(fields_.topics, inputs_.selection);
    }
    source.projects = fields_.projects;
    source.providers = fields_.providers;
    source.watchTopicIds = fields_.watchTopicIds;
    source.searchedTopicIds = fields_.searchedTopicIds;
    source.currentTopicId = inputs_.currentTopicId;
    rows_.setSource(std::move(source));
    emit changed();
}

void TopicScreenState::chooseFilter() {
    launch(logChat, "chat list filter", [this]() -> QCoro::Task<> {
        const Guard guard(this);
        if (!operations_.onChooseProjects) {
            co_return;
        }
        // The answer is not used: the filter is inputs_.selection, and that changes only through
        // setInputs().
        auto choosing = operations_.onChooseProjects(false);
        co_await std::move(choosing);
        if (!guard) {
            co_return;
        }
        co_await loadAndTell();
    });
}

void TopicScreenState::newChat() {
    if (operations_.onNewChat) {
        // The project id is empty for both the filter of all chats and the one of ungrouped chats.
        operations_.onNewChat(inputs_.selection.projectId);
    }
}

// Looks through all loaded chats, not just the filtered ones. The pointer is into fields_.topics,
// which a load replaces, so it must not be kept across a wait; the actions below capture the id
// instead.
const ChatTopic* TopicScreenState::topic(qint64 topicId) const {
    const auto found =
        std::find_if(fields_.topics.begin(), fields_.topics.end(),
                     [topicId](const ChatTopic& topic) { return topic.id == topicId; });
    return found == fields_.topics.end() ? nullptr : &*found;
}

std::vector<TopicActionEntry> TopicScreenState::actions(qint64 topicId) const {
    const ChatTopic* chat = topic(topicId);
    return chat ? topicActions(*chat, inputs_.replyingTopicId) : std::vector<TopicActionEntry>{};
}

void TopicScreenState::showActionSheet(qint64 topicId,
                                       std::function<void(qint64, TopicAction)> onChosen) {
    const ChatTopic* chat = topic(topicId);
    if (!chat) {
        return;
    }
    HostActionList list;
    list.title = HostText::plain(chat->title);
    // The task keeps this copy, so the index that comes back is read against the entries that were
    // shown, even if the chat is pinned or starts a reply meanwhile.
    const auto entries = actions(topicId);
    for (const TopicActionEntry& entry : entries) {
        list.entries.push_back({HostText::key(entry.labelKey), entry.destructive});
    }
    list.cancel = HostText::key(QStringLiteral("i18n.cancel"));
    launch(logChat, "chat actions",
           [this, topicId, entries, list = std::move(list),
            onChosen = std::move(onChosen)]() -> QCoro::Task<> {
               const Guard guard(this);
               auto showing = host_.showActionList(list);
               const std::optional<int> chosen = co_await std::move(showing);
               // The sheet may end without a choice, and an index outside the entries counts as
               // none. For a replying chat the entries are pin, rename and remove, so index 1
               // means rename there and move elsewhere.
               if (!guard || !chosen || *chosen < 0 || std::size_t(*chosen) >= entries.size()) {
                   co_return;
               }
               onChosen(topicId, entries[std::size_t(*chosen)].action);
           });
}

// The operation's name is kept as a bare pointer until the task ends, so it must be a string
// literal or live as long.
void TopicScreenState::run(const char* operation, std::function<QCoro::Task<>()> steps) {
    fields_.error.reset();
    emit changed();
    launch(logChat, operation, [this, operation, steps = std::move(steps)]() -> QCoro::Task<> {
        const Guard guard(this);
        try {
            auto task = steps();
            co_await std::move(task);
        } catch (...) {
            // Logged even when the controller is gone; only the error line needs the Guard.
            logSwallowed(logChat(), operation, std::current_exception());
            if (guard) {
                fields_.error = failedKey;
                emit changed();
            }
        }
    });
}

void TopicScreenState::perform(qint64 topicId, TopicAction action) {
    const ChatTopic* chat = topic(topicId);
    if (!chat) {
        return;
    }
    switch (action) {
    case TopicAction::pin: {
        // The wanted state is fixed at the tap, so a reload before the store call cannot turn a
        // pin into an unpin.
        const bool pin = !isPinned(*chat);
        run("chat pin", [this, topicId, pin]() -> QCoro::Task<> {
            const Guard guard(this);
            co_await store_.pinTopic(topicId, pin);
            if (!guard) {
                co_return;
            }
            co_await loadAndTell();
        });
        break;
    }
    case TopicAction::move:
        // The entries already leave moving out for a replying chat, but the reply may have started
        // after they were shown.
        if (inputs_.replyingTopicId == topicId) {
            return;
        }
        run("chat move", [this, topicId]() -> QCoro::Task<> {
            const Guard guard(this);
            if (!operations_.onChooseProjects) {
                co_return;
            }
            auto choosing = operations_.onChooseProjects(true);
            const std::optional<ProjectSelection> choice = co_await std::move(choosing);
            // No choice leaves the chat where it is. The reply is checked a second time because
            // one may have started while the picker was open.
            if (!guard || !choice || inputs_.replyingTopicId == topicId) {
                co_return;
            }
            // A choice without a project passes an empty id.
            co_await store_.moveTopic(topicId, choice->projectId);
            if (!guard) {
                co_return;
            }
            co_await loadAndTell();
        });
        break;
    case TopicAction::rename:
        break;
    case TopicAction::remove:
        // Launched directly rather than through run(), so an error on show is not cleared until
        // the deletion is confirmed; deleteGuarded() calls run() for the deletion itself.
        launch(logChat, "chat delete", [this, topicId] { return deleteGuarded(topicId); });
        break;
    }
}

void TopicScreenState::rename(qint64 topicId, const QString& title) {
    // Trimmed after the line is cleaned and limited, so a space left at the end by the limit goes
    // as well. A title of nothing but spaces ends up empty and is dropped.
    QString cleaned = text::trimmed(inputLimit::singleLine(title, titleUnits));
    if (cleaned.isEmpty() || !topic(topicId)) {
        return;
    }
    run("chat rename", [this, topicId, cleaned = std::move(cleaned)]() -> QCoro::Task<> {
        const Guard guard(this);
        auto renaming = store_.renameTopic(topicId, cleaned);
        co_await std::move(renaming);
        if (!guard) {
            co_return;
        }
        co_await loadAndTell();
    });
}

bool TopicScreenState::deletionBlocked(qint64 topicId) const {
    // An empty optional never equals an id, so with no reply and no agent task nothing is blocked.
    // The agent's chat is asked for on each call, as it can change between two checks.
    return inputs_.replyingTopicId == topicId || (agentTopic_ && agentTopic_() == topicId);
}

QCoro::Task<> TopicScreenState::deleteGuarded(qint64 topicId) {
    const Guard guard(this);
    // Built before the first check because either check may show it; the first use returns right
    // after moving it away.
    HostAlert blocked;
    blocked.title = HostText::key(QStringLiteral("i18n.stop_the_response_first"));
    blocked.text = HostText::key(QStringLiteral("i18n.stop_before_delete_chat"));
    blocked.actions = {{HostText::key(QStringLiteral("i18n.ok"))}};
    if (deletionBlocked(topicId)) {
        auto alerting = host_.showAlert(std::move(blocked));
        co_await std::move(alerting);
        co_return;
    }
    HostAlert confirm;
    confirm.title = HostText::key(QStringLiteral("i18n.delete_this_chat"));
    confirm.text = HostText::key(QStringLiteral("i18n.its_local_messages_will"));
    confirm.actions = {{HostText::key(QStringLiteral("i18n.cancel"))},
                       {HostText::key(QStringLiteral("i18n.delete")), true}};
    auto confirming = host_.showAlert(std::move(confirm));
    const std::optional<int> chosen = co_await std::move(confirming);
    // The index follows the order of the actions: 0 is cancel, 1 is delete. A dismissed alert
    // gives an empty value, which also differs from 1, so only an explicit delete goes on.
    if (!guard || chosen != 1) {
        co_return;
    }
    // A reply or an agent task may have started while the confirmation was open.
    if (deletionBlocked(topicId)) {
        auto alerting = host_.showAlert(std::move(blocked));
        co_await std::move(alerting);
        co_return;
    }
    run("chat delete", [this, topicId]() -> QCoro::Task<> {
        const Guard guard(this);
        co_await store_.deleteTopic(topicId);
        if (!guard) {
            co_return;
        }
        co_await loadAndTell();
    });
}
