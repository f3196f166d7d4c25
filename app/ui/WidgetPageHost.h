// The page host of the widget application: pages go onto the page stack around the page this
// host serves, or for a modal route into a popup over its window; alerts, action lists, choices
// and the library menu into overlays of its window, the snack bar and the save dialog over that
// window; links, the clipboard and the share sheet go to the platform's. Requests map to their
// pages through one PageTable, filled where the application is composed.
#pragma once

#include "core/Clock.h"
#include "core/PageHost.h"
#include "platform/FileShare.h"
#include "ui/AppRoutes.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <typeindex>
#include <unordered_map>

class Clipboard;
class LinkOpener;
class PageStack;

// Which page answers each type of request.
class PageTable final {
public:
    // builder makes the route of a request's page; its result type is the request's.
    template <typename Request>
    void add(std::function<AppPageRoute<typename Request::Result>(const Request&)> builder) {
        entries_[std::type_index(typeid(Request))] =
            [builder = std::move(builder)](PageStack& stack, const std::any& request,
                                           std::function<void(std::any)> onResult) {
                using Result = typename Request::Result;
                stack.push(builder(std::any_cast<const Request&>(request)), nullptr,
                           [onResult = std::move(onResult)](std::optional<Result> result) {
                               onResult(result ? std::any(std::move(*result)) : std::any());
                           });
            };
    }

    // builder makes the content of a request's modal popup, which closes with a value of the
    // request's result type (or none).
    template <typename Request> void addModal(std::function<QWidget*(const Request&)> builder) {
        modals_[std::type_index(typeid(Request))] =
            [builder = std::move(builder)](const std::any& request) {
                return builder(std::any_cast<const Request&>(request));
            };
    }

    bool contains(const std::any& request) const {
        return entries_.contains(std::type_index(request.type()));
    }
    bool containsModal(const std::any& request) const {
        return modals_.contains(std::type_index(request.type()));
    }
    // Pushes request's page onto stack; onResult gets its result (empty for none). False when
    // no page answers the request.
    bool push(PageStack& stack, const std::any& request,
              std::function<void(std::any)> onResult) const;
    // The content of request's modal popup, or null when it has no modal route.
    QWidget* buildModal(const std::any& request) const;

private:
    using Push = std::function<void(PageStack&, const std::any&, std::function<void(std::any)>)>;
    std::unordered_map<std::type_index, Push> entries_;
    std::unordered_map<std::type_index, std::function<QWidget*(const std::any&)>> modals_;
};

// Open for the chat window's host, which adds what the chat asks of its window.
class WidgetPageHost : public virtual PageHost {
public:
    // page is the page this host serves (it need not be shown yet). pages, links, clipboard and
    // share must outlive the host, timers every snack bar of the page's window.
    WidgetPageHost(QWidget* page, const PageTable& pages, LinkOpener& links, Clipboard& clipboard,
                   TimerSource& timers, FileShare& share = systemFileShare());

    void closePage(std::any result) override;
    QCoro::Task<std::optional<int>> showAlert(HostAlert alert) override;
    QCoro::Task<std::optional<int>> showActionList(HostActionList list) override;
    void showSnackBar(HostText text) override;
    bool openLink(const QString& url) override;
    QCoro::Task<> copyText(QString text) override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override;
    bool canShareFiles() const override;
    QCoro::Task<> shareFile(QString path, QString mimeType, std::optional<QRect> anchor) override;
    QCoro::Task<std::optional<int>> showChoice(QRect anchor,
                                               std::vector<HostChoiceEntry> entries) override;
    QCoro::Task<std::optional<LibraryMenuChoice>> showLibraryMenu(std::optional<QRect> anchor,
                                                                  QString title) override;

protected:
    QCoro::Task<std::any> openPage(std::any request) override;

private:
    // Shows content in a modal overlay of the page's window and waits for its result.
    QCoro::Task<std::any> presentModal(QWidget* content, ModalOverlay::Placement placement);
    // The same, for content that answers an index.
    QCoro::Task<std::optional<int>> showModal(QWidget* content, ModalOverlay::Placement placement);

    QPointer<QWidget> page_;
    const PageTable& pages_;
    LinkOpener& links_;
    Clipboard& clipboard_;
    TimerSource& timers_;
    FileShare& share_;
};
