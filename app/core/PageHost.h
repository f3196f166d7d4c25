// What a screen's controller asks of the window: pages opened by typed requests, alerts, action
// lists, the snack bar, links, the clipboard, the save dialog and the share sheet. Controllers
// never build a view; the widget host maps each request to its page, and tests script a recording
// fake.
#pragma once

#include <QCoroTask>
#include <QRect>
#include <QString>
#include <QStringList>

#include <any>
#include <optional>
#include <utility>
#include <vector>

// A text the host shows: a localisation key (with its arguments) that the view resolves when it
// renders, so a language change shows it anew, or a plain text such as an address.
struct HostText final {
    QString text;
    QStringList args;
    bool isKey = true;

    static HostText key(QString key, QStringList args = {}) {
        return HostText{std::move(key), std::move(args), true};
    }
    static HostText plain(QString text) { return HostText{std::move(text), {}, false}; }

    friend bool operator==(const HostText&, const HostText&) = default;
};

struct HostAction final {
    HostText label;
    bool destructive = false;

    friend bool operator==(const HostAction&, const HostAction&) = default;
};

// A centred alert; it answers the index of the chosen action.
struct HostAlert final {
    std::optional<HostText> title;
    HostText text;
    bool selectableText = false;
    std::vector<HostAction> actions;
};

// A list of choices with a cancel action below them; it answers the index of the chosen entry.
struct HostActionList final {
    HostText title;
    std::vector<HostAction> entries;
    HostText cancel;
    // A line under the title (the phone's attach sheet names the formats it takes).
    std::optional<HostText> message = std::nullopt;
};

// The mark beside an entry of a choice; the view draws it with the kit's glyph.
enum class HostGlyph { none, document };

struct HostChoiceEntry final {
    HostText label;
    HostGlyph glyph = HostGlyph::none;
    bool destructive = false;

    friend bool operator==(const HostChoiceEntry&, const HostChoiceEntry&) = default;
};

// What the desktop menu of a stored file answers.
enum class LibraryMenuChoice { locate, share, path };

class PageHost {
public:
    virtual ~PageHost() = default;

    // Opens the page that request names (a type of core/PageRequests.h with a Result) and waits
    // until it closes: its result, or none when it closed without one.
    template <typename Request>
    QCoro::Task<std::optional<typename Request::Result>> open(Request request) {
        // Named, not temporaries in the co_await: GCC 12 destroys those twice.
        auto opening = openPage(std::any(std::move(request)));
        std::any result = co_await std::move(opening);
        if (auto* typed = std::any_cast<typename Request::Result>(&result)) {
            // Wrapped first: a std::monostate result would otherwise land in the task's own
            // empty alternative and read as no result at all.
            co_return std::optional<typename Request::Result>(std::move(*typed));
        }
        co_return std::nullopt;
    }

    // Closes the page this host serves with a result; an empty value closes it with none.
    virtual void closePage(std::any result) = 0;
    // The chosen action's index, or none when the alert was dismissed.
    virtual QCoro::Task<std::optional<int>> showAlert(HostAlert alert) = 0;
    // The chosen entry's index, or none for the cancel action or a dismissal.
    virtual QCoro::Task<std::optional<int>> showActionList(HostActionList list) = 0;
    // A floating notice, centred, for 2 s.
    virtual void showSnackBar(HostText text) = 0;
    // Whether the browser took the address.
    virtual bool openLink(const QString& url) = 0;
    // Puts plain text on the clipboard; throws when that failed.
    virtual QCoro::Task<> copyText(QString text) = 0;
    // The save dialog over the page's window, proposing suggestedName: the chosen path, or none
    // on a cancel. It has asked before an existing file is replaced.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) = 0;
    // Whether the platform has a share sheet; where it has none, shareFile always throws.
    virtual bool canShareFiles() const = 0;
    // Hands the file with its type to the share sheet, pointing at anchor (window coordinates).
    virtual QCoro::Task<> shareFile(QString path, QString mimeType,
                                    std::optional<QRect> anchor) = 0;
    // A choice among entries at the control in anchor (window coordinates): the desktop's popup
    // menu beside it, or on phones an action list with a cancel action. The chosen entry's
    // index, or none on a cancel or a dismissal.
    virtual QCoro::Task<std::optional<int>> showChoice(QRect anchor,
                                                       std::vector<HostChoiceEntry> entries) = 0;
    // The desktop menu of a stored file titled with its name, beside anchor (window
    // coordinates) or centred; none when it was dismissed.
    virtual QCoro::Task<std::optional<LibraryMenuChoice>>
    showLibraryMenu(std::optional<QRect> anchor, QString title) = 0;

protected:
    // The page's result as it closed (empty for none); request holds a type of PageRequests.h.
    virtual QCoro::Task<std::any> openPage(std::any request) = 0;
};
