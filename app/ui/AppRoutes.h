// Pages, modal popups and menus that hand a typed result back to whoever opened them. No
// nested event loop: the opener passes a result callback, which runs once when the page or
// popup closes (with none when it was dismissed), unless the receiver has gone by then.
#pragma once

#include "core/Generation.h"
#include "core/Platform.h"

#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

// Implemented by whatever presents content that can close with a result.
class PresentationHost {
public:
    virtual ~PresentationHost() = default;
    // Closes the presentation holding content (a descendant of the host) with the result.
    virtual bool finishFrom(QWidget* content, std::any result) = 0;
};

namespace appRoutes {
// Closes the nearest page or popup around from with a value, or with none.
bool closeWith(QWidget* from, std::any result);
inline bool dismiss(QWidget* from) {
    return closeWith(from, std::any());
}
} // namespace appRoutes

template <typename T = std::monostate> struct AppPageRoute { std::function<QWidget*()> builder; };

// A route to the page that builder makes; on desktop the page shows in DesktopDetailFrame and
// opens and closes without animation.
template <typename T = std::monostate>
AppPageRoute<T> appPageRoute(std::function<QWidget*()> builder) {
    return AppPageRoute<T>{std::move(builder)};
}

namespace detail {
template <typename T>
std::function<void(std::any)> typedResult(QObject* receiver,
                                          std::function<void(std::optional<T>)> onResult) {
    std::optional<Guard> guard;
    if (receiver != nullptr) {
        guard.emplace(receiver);
    }
    return [guard, onResult = std::move(onResult)](std::any value) {
        if (!onResult || (guard && !*guard)) {
            return;
        }
        if (const T* typed = std::any_cast<T>(&value)) {
            onResult(*typed);
        } else {
            onResult(std::nullopt);
        }
    };
}
} // namespace detail

// The pages of the application, each above the one that opened it; only the top one shows.
class PageStack final : public QWidget, public PresentationHost {
    Q_OBJECT
public:
    // root stays at the bottom and is never closed through the stack.
    explicit PageStack(QWidget* root, QWidget* parent = nullptr);
    ~PageStack() override;

    template <typename T>
    void push(AppPageRoute<T> route, QObject* receiver,
              std::type_identity_t<std::function<void(std::optional<T>)>> onResult) {
        pushPage(route.builder(), detail::typedResult<T>(receiver, std::move(onResult)));
    }

    // Closes the top page with a result (with none for an empty std::any).
    void pop(std::any result = {});
    // Closes every page, each with none, and shows the root again. The openers hear of it only
    // once the root shows, topmost first, so one that opens a page at once opens it above the
    // root.
    void popToRoot();
    int depth() const { return int(entries_.size()); }
    QWidget* root() const { return root_; }
    // The page as built, and the widget that shows it (the detail frame on desktop).
    QWidget* topPage() const;
    QWidget* topShown() const;

    static PageStack* of(QWidget* widget);

    bool finishFrom(QWidget* content, std::any result) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        QWidget* page;
        QWidget* shown;
        std::function<void(std::any)> onResult;
    };
    void pushPage(QWidget* page, std::function<void(std::any)> onResult);
    void closeAt(std::size_t index, std::any result);
    void layoutPages();

    QWidget* root_;
    std::vector<Entry> entries_;
};

// An overlay that covers its host window and closes with a result: a modal popup or a popup
// menu. Both follow the host's size, close with none on a press outside their panel and end the
// same way, once. Closing gives the keyboard focus back to the widget that had it when the
// overlay opened, or to none when that one is gone, hidden or disabled.
class InWindowOverlay : public QWidget {
    Q_OBJECT
protected:
    // Covers host, follows its size and deletes itself on close; objectName names it, and its
    // accessible name is the dismiss text.
    InWindowOverlay(QWidget* host, const QString& objectName);

    // Lays panel out and shows the overlay above everything else in the host.
    void present(QWidget* panel);
    // Places the panel for the overlay's current size.
    virtual void layoutPanel() = 0;
    // Closes with none.
    virtual void dismiss() = 0;

    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Retranslates the dismiss text.
    void changeEvent(QEvent* event) override;

    // Ends the overlay: stops following the host's size, hides and closes it (it deletes itself
    // on close), then hands result to the callback taken out of onResult. Only the first call
    // does anything; the callback runs after the overlay is gone from view, so it may open
    // another one at once.
    template <typename Result>
    void finishWith(std::function<void(Result)>& onResult, Result result) {
        if (!closeOnce()) {
            return;
        }
        auto callback = std::move(onResult);
        if (callback) {
            callback(std::move(result));
        }
    }

private:
    // Whether this call closed the overlay (false once it has finished).
    bool closeOnce();
    void returnFocus();

    QPointer<QWidget> focusBefore_;
    QWidget* panel_ = nullptr;
    bool finished_ = false;
};

// A dialog over a dimmed barrier inside the window (centred, at most 560 wide and the window
// height minus 48 high; on phones a sheet rises from the bottom unless the dialog is an alert,
// which is centred everywhere). A tap on the barrier or Escape dismisses it.
class ModalOverlay final : public InWindowOverlay, public PresentationHost {
    Q_OBJECT
public:
    enum class Placement { platform, centred };

    ModalOverlay(QWidget* host, QWidget* content, std::function<void(std::any)> onResult,
                 Placement placement = Placement::platform);

    QWidget* content() const { return content_; }
    Placement placement() const { return placement_; }
    // Where content goes in an overlay of the given size: centred, or as a bottom sheet.
    static QRect contentGeometry(const QSize& overlay, const QSize& wanted, bool centred);

    bool finishFrom(QWidget* content, std::any result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void layoutPanel() override;
    void dismiss() override;

private:
    void finish(std::any result);

    QWidget* content_;
    std::function<void(std::any)> onResult_;
    Placement placement_;
};

// Shows builder's view as a modal popup over context's window.
template <typename T>
ModalOverlay*
showAppModalPopup(QWidget* context, std::function<QWidget*()> builder, QObject* receiver,
                  std::type_identity_t<std::function<void(std::optional<T>)>> onResult) {
    return new ModalOverlay(context->window(), builder(),
                            detail::typedResult<T>(receiver, std::move(onResult)));
}
