/*
 * Records each request the page under test makes of its host, then produces the answer in one of
 * two ways. With holdAnswers off, it comes from the front of the matching script queue, or is none
 * once that queue is empty; openPage tries pageAnswer first. With it on, the call waits in held_,
 * one queue shared by pages, alerts, lists, choices and menus, until releaseHeld supplies a value.
 * Saving and sharing ignore the hold and go through dialogs and share.
 */
#include "support/FakePageHost.h"

#include "core/Errors.h"

void FakePageHost::closePage(std::any result) {
    closedWith.push_back(std::move(result));
}

QCoro::Task<std::optional<int>> FakePageHost::showAlert(HostAlert alert) {
    alerts.push_back(std::move(alert));
    // Recorded before the wait, so a test can inspect the alert while it is still open. A held
    // call leaves alertAnswers untouched for later calls.
    if (holdAnswers) {
        const std::any answer = co_await heldAnswer();
        co_return indexFrom(answer);
    }
    std::optional<int> answer;
    // An entry may itself be none: with {none, 2} queued, the first alert answers none, the second
    // 2, and the third none because the queue has run out.
    if (!alertAnswers.empty()) {
        answer = alertAnswers.front();
        alertAnswers.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<int>> FakePageHost::showActionList(HostActionList list) {
    actionLists.push_back(std::move(list));
    if (holdAnswers) {
        const std::any answer = co_await heldAnswer();
        co_return indexFrom(answer);
    }
    std::optional<int> answer;
    if (!actionListAnswers.empty()) {
        answer = actionListAnswers.front();
        actionListAnswers.pop_front();
    }
    co_return answer;
}

void FakePageHost::showSnackBar(HostText text) {
    snackBars.push_back(std::move(text));
}

bool FakePageHost::openLink(const QString& url) {
    links.append(url);
    return linksOpen;
}

QCoro::Task<> FakePageHost::copyText(QString text) {
    // Throws before recording, so copied lists only the texts that were accepted.
    if (copyFails) {
        throw StateError(QStringLiteral("clipboard refused"));
    }
    copied.append(std::move(text));
    co_return;
}

QCoro::Task<std::optional<QString>> FakePageHost::saveFile(QString suggestedName) {
    auto saving = dialogs.saveFile(std::move(suggestedName));
    co_return co_await std::move(saving);
}

QCoro::Task<> FakePageHost::shareFile(QString path, QString mimeType, std::optional<QRect> anchor) {
    auto sharing = share.share(std::move(path), std::move(mimeType), anchor);
    co_await std::move(sharing);
}

QCoro::Task<std::optional<int>> FakePageHost::showChoice(QRect anchor,
                                                         std::vector<HostChoiceEntry> entries) {
    choices.push_back({anchor, std::move(entries)});
    if (holdAnswers) {
        const std::any answer = co_await heldAnswer();
        co_return indexFrom(answer);
    }
    std::optional<int> answer;
    if (!choiceAnswers.empty()) {
        answer = choiceAnswers.front();
        choiceAnswers.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<LibraryMenuChoice>>
FakePageHost::showLibraryMenu(std::optional<QRect> anchor, QString title) {
    libraryMenus.push_back({anchor, std::move(title)});
    if (holdAnswers) {
        const std::any answer = co_await heldAnswer();
        // The release must carry exactly a LibraryMenuChoice; another type, or an empty value,
        // reads as a dismissed menu.
        if (const auto* choice = std::any_cast<LibraryMenuChoice>(&answer)) {
            co_return *choice;
        }
        co_return std::nullopt;
    }
    std::optional<LibraryMenuChoice> answer;
    if (!libraryMenuAnswers.empty()) {
        answer = libraryMenuAnswers.front();
        libraryMenuAnswers.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::any> FakePageHost::openPage(std::any request) {
    // Copied, not moved, because pageAnswer may still need the request below.
    opened.push_back(request);
    if (holdAnswers) {
        co_return co_await heldAnswer();
    }
    if (pageAnswer) {
        // The local copy keeps the function and its captures alive while its task is suspended,
        // even if the test replaces pageAnswer meanwhile. The request it receives by reference
        // lives in this coroutine's frame for just as long.
        auto answer = pageAnswer;
        auto task = answer(request);
        co_return co_await std::move(task);
    }
    std::any answer;
    if (!pageAnswers.empty()) {
        answer = std::move(pageAnswers.front());
        pageAnswers.pop_front();
    }
    co_return answer;
}

bool FakePageHost::releaseHeld(std::any answer) {
    if (held_.empty()) {
        return false;
    }
    // Taken out of the queue before it is set, so code that resumes from set() and starts another
    // held call finds held_ already consistent.
    Promise<std::any> promise = std::move(held_.front());
    held_.pop_front();
    promise.set(std::move(answer));
    return true;
}

QCoro::Task<std::any> FakePageHost::heldAnswer() {
    held_.emplace_back();
    // The future is kept in this frame because releaseHeld removes the queue entry while the wait
    // is still pending.
    auto future = held_.back().future();
    co_return co_await future;
}

// The cast needs an exact int: releaseHeld(1) gives 1, while releaseHeld() or an unsigned 1u gives
// none.
std::optional<int> FakePageHost::indexFrom(const std::any& answer) {
    if (const int* index = std::any_cast<int>(&answer)) {
        return *index;
    }
    return std::nullopt;
}
