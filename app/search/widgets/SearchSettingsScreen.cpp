/*
 * Shows the list of search services and the default one, and rebuilds the whole column whenever
 * the controller reports a change. Unlike the editor it keeps no pointers to single rows: each
 * rebuild discards the old widgets and makes new ones from the current fields, or a spinner while
 * loading. Taps run controller methods as detached work, and their results come back through the
 * changed signal. The host is made before the controller and destroyed after it.
 */
#include "search/widgets/SearchSettingsScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "i18n/I18n.h"
#include "search/SearchSettingsScreenState.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosCheckMark.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

constexpr int searchIndicatorSize = 24;
constexpr int searchIndicatorTop = 48;

// Gives the translated kind, and for a linked service adds a dot and the reuse note. The result is
// finished text, so a language change has to build it again.
QString kindValue(const SearchProviderConfig& service) {
    QString value = T(searchService::label(service.service));
    if (service.isLinked()) {
        value += QStringLiteral(" · ") + T(QStringLiteral("i18n.reuse_text_provider"));
    }
    return value;
}

} // namespace

// The signal is connected and the column built once before loading starts, so the page has content
// at once and the changes made by load reach rebuild.
SearchSettingsScreen::SearchSettingsScreen(SearchPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<SearchSettingsScreenState>(parts.store, *host_)) {
    setObjectName(QStringLiteral("search-settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    IosAppBarOptions bar;
    bar.title = QStringLiteral("i18n.web_search");
    bar.leading = iosBackButton([this] { state_->back(); });
    outer->addWidget(iosAppBar(std::move(bar)));
    column_ = searchPageKit::scrollingColumn(this, outer);
    connect(state_.get(), &SearchSettingsScreenState::changed, this,
            &SearchSettingsScreen::rebuild);
    rebuild();
    SearchSettingsScreenState* state = state_.get();
    launch(logSettings, "reading the search services", [state] { return state->load(); });
}

// The controller goes before the host it uses.
SearchSettingsScreen::~SearchSettingsScreen() {
    state_.reset();
}

// Searches all descendants, so rows from every section are returned. Rows dropped by rebuild are
// no longer found, because they lose their parent at once even though they are deleted later.
QList<IosRow*> SearchSettingsScreen::rows() const {
    return findChildren<IosRow*>();
}

void SearchSettingsScreen::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

void SearchSettingsScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Empties the column completely, including spacings and the final stretch, and fills it again, so
// nothing may keep a pointer to a row across a call.
void SearchSettingsScreen::rebuild() {
    // A row's own tap may have led here: its widgets go once that tap has returned.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden first because a widget without a parent counts as a window of its own.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it doesn't delete its widget. Spacers
        // have no widget, so for them this is the whole cleanup.
        delete item;
    }
    if (state_->fields().loading) {
        column_->addSpacing(searchIndicatorTop);
        column_->addWidget(new IosActivityIndicator(searchIndicatorSize), 0, Qt::AlignHCenter);
    } else {
        addRows();
    }
    column_->addStretch(1);
}

void SearchSettingsScreen::addRows() {
    using namespace searchPageKit;
    const SearchSettingsFields& fields = state_->fields();
    SearchSettingsScreenState* state = state_.get();
    // Makes a tap handler from a name and an action. It captures the controller and not a row,
    // since the tapped row may be replaced while the work is still running.
    const auto run = [state](const char* operation, auto action) {
        return [state, operation, action] {
            launch(logSettings, operation, [state, action] { return action(*state); });
        };
    };
    // The error row doubles as a retry: tapping it loads again. The sections below are still
    // built, with whatever the fields hold.
    if (fields.errorText) {
        auto* section = new IosSection;
        section->addChild(
            new IosRow({.title = *fields.errorText,
                        .onTap = run("reading the search services",
                                     [](SearchSettingsScreenState& s) { return s.load(); }),
                        .chevron = true}));
        column_->addWidget(section);
    }

    auto* defaults = new IosSection({}, QStringLiteral("i18n.when_enabled_web_search_runs"));
    const std::optional<QString> selectedName = state_->selectedName();
    defaults->addChild(new IosRow(
        {.title = QStringLiteral("i18n.default_search_service"),
         .leading = rowIcon(KitIcons::Glyph::globe),
         .trailing = searchPageKit::rowValue(selectedName.value_or(QStringLiteral("i18n.not_set"))),
         .onTap = run("choosing the default search service",
                      [](SearchSettingsScreenState& s) { return s.select(); }),
         .chevron = true}));
    column_->addWidget(defaults);

    auto* services = new IosSection(QStringLiteral("i18n.search_services"),
                                    QStringLiteral("i18n.search_services_need_their_own"));
    // The check mark goes after the kind text, on the service whose id equals selectedId. If no id
    // matches, no row has one.
    for (const SearchProviderConfig& service : fields.services) {
        QList<QWidget*> trailingWidgets{searchPageKit::rowValue(kindValue(service))};
        if (service.id == fields.selectedId) {
            trailingWidgets.append(iosCheckMark());
        }
        // The handler holds its own copy of the service, so it doesn't depend on the list, which a
        // later load may replace.
        services->addChild(new IosRow(
            {.title = service.name,
             .trailing = trailing(trailingWidgets),
             .onTap = run("opening a search service",
                          [service](SearchSettingsScreenState& s) { return s.edit(service); }),
             .chevron = true}));
    }
    // Present even when the list is empty. It uses the same edit call as the rows above, with
    // nullopt in place of a service to mean a new one.
    services->addChild(
        new IosRow({.title = QStringLiteral("i18n.add_search_service"),
                    .leading = rowIcon(KitIcons::Glyph::plus),
                    .onTap = run("adding a search service",
                                 [](SearchSettingsScreenState& s) { return s.edit(std::nullopt); }),
                    .chevron = true}));
    column_->addWidget(services);
}

// Each call of the factory makes a new screen from the copied parts, whose store and clipboard are
// references and must outlive the route.
AppPageRoute<std::monostate> searchSettingsRoute(SearchPageParts parts) {
    return appPageRoute<std::monostate>([parts] { return new SearchSettingsScreen(parts); });
}
