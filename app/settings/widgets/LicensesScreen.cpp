/*
 * Builds the whole page once, in the constructor, from the collected licence entries and the list
 * of linked libraries. Afterwards only the visibility of the licence texts changes, through
 * toggle. An entry's index ties together its data, its row and its text, so the three lists must
 * stay equally long and in the same order.
 */
#include "settings/widgets/LicensesScreen.h"

#include "core/PageHost.h"
#include "settings/LinkedLibraries.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QVBoxLayout>

LicensesScreen::LicensesScreen(LicensesRequest request,
                               const std::function<std::unique_ptr<PageHost>(QWidget*)>& host,
                               QWidget* parent)
    : QWidget(parent)
    , host_(host(this))
    , entries_(licenseRegistry::collect()) {
    setObjectName(QStringLiteral("licenses-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.open_source_licenses"), [this] { host_->closePage(std::any()); }, {},
        this);
    outer->addWidget(frame_);

    auto* product = new IosSection;
    // Without a known version the row shows an ellipsis in its place.
    product->addChild(
        new IosRow({.title = request.applicationName,
                    .trailing = rowValue(request.version.value_or(QStringLiteral("…")))}));
    frame_->add(product);

    auto* registered = new IosSection(QStringLiteral("i18n.licence_texts"));
    for (int index = 0; index < entries_.size(); ++index) {
        const LicenseEntry& entry = entries_[index];
        // A text missing from the assets says so on its row; the page shows the rest.
        const bool missing = entry.text.trimmed().isEmpty();
        // A text that is empty or only white space leaves the row without a tap action and without
        // a chevron.
        auto* row = new IosRow({
            .title = entry.package,
            .subtitle = missing ? QStringLiteral("i18n.licence_text_missing") : QString(),
            .onTap = missing ? std::function<void()>() : [this, index] { toggle(index); },
            .chevron = !missing,
        });
        registered->addChild(row);
        entryRows_.append(row);
        WrappedText* text = nullptr;
        if (!missing) {
            text =
                new WrappedText(entry.text, IosStyle::settingsPage::hint, &IosPalette::secondary);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setContentsMargins(IosStyle::section::textInset, IosStyle::settingsPage::hintGap,
                                     IosStyle::section::textInset, IosStyle::settingsPage::hintGap);
            // Texts start folded; this also sets the hidden flag that toggle and shownText read.
            text->hide();
            registered->addChild(text);
        }
        // Appended even when null, to keep the indexes aligned: if entry 1 has no text, the list
        // is text, null, text, and toggle(2) still reaches the third.
        texts_.append(text);
    }
    frame_->add(registered);

    auto* libraries = new IosSection(QStringLiteral("i18n.linked_libraries"));
    for (const LinkedLibrary& library : linkedLibraries::all()) {
        auto* row = new IosRow({.title = library.name, .trailing = rowValue(library.license)});
        libraries->addChild(row);
        libraryRows_.append(row);
    }
    frame_->add(libraries);
}

LicensesScreen::~LicensesScreen() = default;

// An index out of range gives null, as value() falls back to a default. isHidden() is asked
// instead of isVisible() because the latter is false for each text while the page itself is not on
// screen.
WrappedText* LicensesScreen::shownText(int entry) const {
    WrappedText* text = texts_.value(entry);
    return text != nullptr && !text->isHidden() ? text : nullptr;
}

void LicensesScreen::toggle(int entry) {
    // Null covers both an entry without text and an index out of range; neither does anything.
    if (WrappedText* text = texts_.value(entry)) {
        text->setVisible(text->isHidden());
    }
}

AppPageRoute<std::monostate>
licensesRoute(LicensesRequest request, std::function<std::unique_ptr<PageHost>(QWidget*)> host) {
    // The request and the host factory are captured by value, so the page can be built after the
    // caller has returned.
    return appPageRoute<std::monostate>(
        [request, host] { return new LicensesScreen(request, host); });
}
