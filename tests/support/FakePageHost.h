// A page host that records every call and answers from a script. An answer can be held: the
// call then waits until the test releases it, so a test can act (close the page, destroy the
// controller) while a page or a dialog is open.
#pragma once

#include "core/PageHost.h"
#include "core/Promise.h"
#include "support/FakeFileDialogs.h"
#include "support/FakeFileShare.h"

#include <QStringList>

#include <any>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class FakePageHost : public virtual PageHost {
public:
    void closePage(std::any result) override;
    QCoro::Task<std::optional<int>> showAlert(HostAlert alert) override;
    QCoro::Task<std::optional<int>> showActionList(HostActionList list) override;
    void showSnackBar(HostText text) override;
    bool openLink(const QString& url) override;
    QCoro::Task<> copyText(QString text) override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override;
    bool canShareFiles() const override { return share.available(); }
    QCoro::Task<> shareFile(QString path, QString mimeType, std::optional<QRect> anchor) override;
    QCoro::Task<std::optional<int>> showChoice(QRect anchor,
                                               std::vector<HostChoiceEntry> entries) override;
    QCoro::Task<std::optional<LibraryMenuChoice>> showLibraryMenu(std::optional<QRect> anchor,
                                                                  QString title) override;

    // The requests of the pages opened, in order; the last one of type Request, if any.
    template <typename Request> const Request* lastOpened() const {
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            if (const auto* request = std::any_cast<Request>(&*it)) {
                return request;
            }
        }
        return nullptr;
    }
    // How many pages of type Request were opened.
    template <typename Request> int openedCount() const {
        int count = 0;
        for (const std::any& request : opened) {
            count += std::any_cast<Request>(&request) != nullptr ? 1 : 0;
        }
        return count;
    }

    // Answers the waits that are held, oldest first; false when none is.
    bool releaseHeld(std::any answer = {});
    int heldCount() const { return int(held_.size()); }

    // Records.
    std::vector<std::any> opened;
    std::vector<std::any> closedWith;
    std::vector<HostAlert> alerts;
    std::vector<HostActionList> actionLists;
    std::vector<HostText> snackBars;
    QStringList links;
    QStringList copied;
    struct LibraryMenu {
        std::optional<QRect> anchor;
        QString title;
    };
    std::vector<LibraryMenu> libraryMenus;
    struct Choice {
        QRect anchor;
        std::vector<HostChoiceEntry> entries;
    };
    std::vector<Choice> choices;
    // The save dialog and the share sheet answer through these (absent sheet by default).
    FakeFileDialogs dialogs;
    FakeFileShare share;

    // Script. A page answers through pageAnswer when set (it may store something first), else
    // from pageAnswers, else with none; alerts and lists answer from their queues, else none.
    std::function<QCoro::Task<std::any>(const std::any& request)> pageAnswer;
    std::deque<std::any> pageAnswers;
    std::deque<std::optional<int>> alertAnswers;
    std::deque<std::optional<int>> actionListAnswers;
    std::deque<std::optional<LibraryMenuChoice>> libraryMenuAnswers;
    std::deque<std::optional<int>> choiceAnswers;
    bool linksOpen = true;
    bool copyFails = false;
    // While set, every page, alert, list, choice and library menu waits for releaseHeld instead of
    // its scripted answer (a LibraryMenuChoice for a menu).
    bool holdAnswers = false;

protected:
    QCoro::Task<std::any> openPage(std::any request) override;

private:
    QCoro::Task<std::any> heldAnswer();
    static std::optional<int> indexFrom(const std::any& answer);

    std::deque<Promise<std::any>> held_;
};
