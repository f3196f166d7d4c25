/*
 * Builds the editor page for one search service and keeps its widgets in step with a controller
 * that holds the form. Edits and taps go to the controller; its changed signal leads to refresh,
 * which writes the form back into the widgets. The layout is decided once, at construction, by
 * whether a service is being added or is linked to a text provider, so some row pointers stay null
 * for the life of the page. All sections must exist before the first refresh, and the host must
 * exist before the controller and outlive it.
 */
#include "search/widgets/SearchServiceEditor.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "i18n/I18n.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "search/SearchServicePages.h"
#include "ui/EditorPageKit.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitGlyph.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int fieldInset = 16;
constexpr int fieldGap = 12;
constexpr int editorSpinnerSize = 20;

// Reads the kind from the form on each call, so the result follows a change of kind made while the
// page is open.
const SearchServicePages& pagesOf(const SearchServiceEditorState& state) {
    return searchServicePages::of(state.fields().form.service);
}

// Joins translated parts into one finished text: the price note of the current kind and the
// general note on prices, with the key reuse note first when linked. Being text and not a key, it
// has to be built again when the kind or the language changes.
QString pricingFooter(const SearchServiceEditorState& state) {
    QString footer;
    if (state.linked()) {
        footer = T(QStringLiteral("i18n.search_reuses_text_key")) + QLatin1Char('\n');
    }
    return footer + T(pagesOf(state).pricingNoteKey) + QLatin1Char('\n') +
           T(QStringLiteral("i18n.free_credits_and_prices_may"));
}

// Returns a translation key, unlike pricingFooter, because one whole text is enough. One kind has
// its own wording and the others share the second.
QString optionsFooter(SearchService service) {
    return service == SearchService::deepseek
               ? QStringLiteral("i18n.deepseek_search_options")
               : QStringLiteral("i18n.more_results_and_detailed_search");
}

// The word is taken from the controller's constant, so the notice names the same query constant
// the controller exposes.
QString testFooter() {
    return F(QStringLiteral("i18n.test_search_sends_the_word"),
             {QString(SearchServiceEditorState::testQuery)});
}

// The fields sit inside a section's box, indented like the rows' text.
QWidget* fieldSlot(QWidget* field) {
    auto* slot = new QWidget;
    auto* line = new QVBoxLayout(slot);
    line->setContentsMargins(fieldInset, fieldGap, fieldInset, fieldGap);
    line->addWidget(field);
    return slot;
}

// Accepts null because a linked service has no key field. The comparison matters while the user
// types: the text goes to the controller and may come back through refresh, and an equal text must
// leave the field being edited alone.
void setTextIfOther(IosTextField* field, const QString& text) {
    if (field != nullptr && field->text() != text) {
        field->setText(text);
    }
}

} // namespace

// host_ is declared before state_ in the class, and that order is needed here because the
// controller is built with *host_. The host receives this page before any child widget exists.
SearchServiceEditor::SearchServiceEditor(SearchPageParts parts,
                                         std::optional<SearchProviderConfig> config,
                                         QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<SearchServiceEditorState>(std::move(config), parts.store, *host_,
                                                        parts.clipboard, parts.clients)) {
    setObjectName(QStringLiteral("search-service-editor"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(appBar());
    QVBoxLayout* column = searchPageKit::scrollingColumn(this, outer);
    // These calls set the order on screen and also fill the member pointers. refresh uses most of
    // them without a null check, so none of the four calls may be skipped or moved below it.
    addServiceSection(column);
    addPricingSection(column, parts);
    addOptionsSection(column);
    addTestSection(column);
    // A delete row is made only for an existing service with its own key. Otherwise deleteRow_
    // stays null, which refresh checks.
    if (!state_->adding() && !state_->linked()) {
        deleteRow_ = editorPageKit::addDeleteSection(
            column, QStringLiteral("i18n.delete_search_service"),
            command("deleting a search service", &SearchServiceEditorState::remove));
    }
    column->addStretch(1);
    connect(state_.get(), &SearchServiceEditorState::changed, this, &SearchServiceEditor::refresh);
    // Several values were created empty, among them the count, the time range and the prices; this
    // first call fills them in before the page is shown.
    refresh();
    SearchServiceEditorState* state = state_.get();
    // Started for every editor, linked or not, and after the signal is connected so that a change
    // it reports reaches refresh. The raw pointer is captured because the controller, not the
    // page, runs the work.
    launch(logSettings, "reading a linked service's model service",
           [state] { return state->loadTextProviderName(); });
}

// The controller goes before the host it uses; a running test is cancelled with it.
SearchServiceEditor::~SearchServiceEditor() {
    // Member destruction in reverse order would give the same sequence, but the reset makes the
    // dependency explicit. The child widgets go later still, with the QWidget base.
    state_.reset();
}

// Turns a controller method or lambda into a tap handler. The handler captures the controller
// pointer, so state_ must be set before this is called, and it keeps operation as a bare pointer,
// so callers should pass a string literal.
std::function<void()>
SearchServiceEditor::command(const char* operation,
                             std::function<QCoro::Task<>(SearchServiceEditorState&)> action) {
    SearchServiceEditorState* state = state_.get();
    return [state, operation, action = std::move(action)] {
        // Each tap gives its work its own copy of action, because the handler stays in the row and
        // can be called again.
        launch(logSettings, operation, [state, action] { return action(*state); });
    };
}

// Keeps both the save button and its spinner, as refresh shows exactly one of them. The title is
// chosen once here and isn't touched by refresh.
QWidget* SearchServiceEditor::appBar() {
    IosAppBarOptions bar;
    bar.title = state_->adding() ? QStringLiteral("i18n.add_search_service")
                                 : QStringLiteral("i18n.edit_search_service");
    bar.leading = iosBackButton([this] { state_->back(); });
    const EditorSaveAction save = editorPageKit::saveAction(
        command("saving a search service", &SearchServiceEditorState::save));
    saveButton_ = save.button;
    saveSpinner_ = save.spinner;
    bar.actions = {save.widget};
    return iosAppBar(std::move(bar));
}

// Makes a labelled field and sets its first text before the caller connects textChanged, so the
// starting value isn't reported to the controller as an edit. The URL mode depends on the label
// key: if the endpoint's key is renamed, the comparison here must change with it.
IosTextField* SearchServiceEditor::field(const QString& label, const QString& text, bool readOnly,
                                         bool secret) {
    auto* field = new IosTextField({.label = label,
                                    .secret = secret,
                                    .url = label == QLatin1String("i18n.search_endpoint"),
                                    .readOnly = readOnly});
    field->setText(text);
    // The eye button only asks the controller to toggle. The field itself changes when refresh
    // applies obscureKey, so the form fields remain the single source of that setting.
    if (secret) {
        SearchServiceEditorState* state = state_.get();
        connect(field->eyeButton(), &QAbstractButton::clicked, this,
                [state] { state->toggleObscureKey(); });
    }
    return field;
}

// A linked service can have only its name edited here: its kind can't be tapped, its endpoint is
// read-only, and a row naming the text provider takes the place of the key field.
void SearchServiceEditor::addServiceSection(QVBoxLayout* column) {
    using namespace searchPageKit;
    const SearchServiceForm& form = state_->fields().form;
    SearchServiceEditorState* state = state_.get();
    auto* section = new IosSection({}, QStringLiteral("i18n.the_endpoint_is_filled_automatically"));
    kindValue_ = searchPageKit::rowValue(searchService::label(form.service));
    // Left empty for a linked service, so the row gets no tap action; its chevron is left out by
    // the same condition.
    std::function<void()> chooseKind;
    if (!state_->linked()) {
        chooseKind =
            command("choosing a search service kind", &SearchServiceEditorState::chooseService);
    }
    kindRow_ = new IosRow({.title = QStringLiteral("i18n.search_provider"),
                           .trailing = kindValue_,
                           .onTap = std::move(chooseKind),
                           .chevron = !state_->linked()});
    section->addChild(kindRow_);

    nameField_ = field(QStringLiteral("i18n.service_name"), form.name, false, false);
    connect(nameField_, &IosTextField::textChanged, this,
            [state](const QString& text) { state->setName(text); });
    section->addChild(fieldSlot(nameField_));
    // The endpoint handler is connected in both cases, but for a linked service the field is
    // read-only.
    endpointField_ =
        field(QStringLiteral("i18n.search_endpoint"), form.endpoint, state_->linked(), false);
    endpointField_->edit()->setPlaceholderText(QStringLiteral("https://"));
    connect(endpointField_, &IosTextField::textChanged, this,
            [state](const QString& text) { state->setEndpoint(text); });
    section->addChild(fieldSlot(endpointField_));

    // Exactly one of linkedValue_ and keyField_ is set here, and refresh tests each for null. The
    // linked branch reads config() without a check, so a linked editor needs a config.
    if (state_->linked()) {
        linkedValue_ = searchPageKit::rowValue(state_->config()->name);
        section->addChild(new IosRow(
            {.title = QStringLiteral("i18n.reuse_text_provider"), .trailing = linkedValue_}));
    } else {
        // The stored key isn't shown when editing: the label says that a blank field keeps the
        // current one. When adding there is nothing to keep, so the plain label is used.
        keyField_ = field(state_->adding() ? QStringLiteral("API Key")
                                           : QStringLiteral("i18n.api_key_blank_keeps_current"),
                          form.keyField, false, true);
        connect(keyField_, &IosTextField::textChanged, this,
                [state](const QString& text) { state->setKeyField(text); });
        section->addChild(fieldSlot(keyField_));
    }
    column->addWidget(section);
}

// The console row is left out for a linked service, which borrows its key and needs none of its
// own. The pricing and guide rows are added in every case.
void SearchServiceEditor::addPricingSection(QVBoxLayout* column, const SearchPageParts& parts) {
    using namespace searchPageKit;
    pricingSection_ =
        new IosSection(QStringLiteral("i18n.api_key_pricing"), pricingFooter(*state_));
    if (!state_->linked()) {
        consoleValue_ = searchPageKit::rowValue({});
        consoleRow_ = new IosRow(
            {.title = QStringLiteral("i18n.get_an_api_key"),
             .leading = rowIcon(KitIcons::Glyph::globe),
             .trailing = consoleValue_,
             .onTap = command("opening a search console",
                              [](SearchServiceEditorState& s) {
                                  // The address is looked up at the time of the tap, not when the
                                  // row is built. If the user switches from one kind to another
                                  // and then taps, the new kind's page opens.
                                  return s.openProviderPage(
                                      searchServicePages::of(s.fields().form.service).consoleUrl);
                              }),
             .chevron = true});
        pricingSection_->addChild(consoleRow_);
    }
    pricingValue_ = searchPageKit::rowValue({});
    pricingRow_ = new IosRow(
        {.title = QStringLiteral("i18n.pricing_free_credits"),
         .leading = rowIcon(KitIcons::Glyph::banknote),
         .trailing = pricingValue_,
         .onTap = command("opening a search pricing page",
                          [](SearchServiceEditorState& s) {
                              return s.openProviderPage(
                                  searchServicePages::of(s.fields().form.service).pricingUrl);
                          }),
         .chevron = true});
    pricingSection_->addChild(pricingRow_);
    // The guide is the same for every kind, so refresh only enables or disables this row and never
    // changes its target.
    helpRow_ =
        apiKeyHelpRow({*host_, parts.clipboard}, apiKeyHelp::guideUrl(QStringLiteral("search")),
                      QStringLiteral("i18n.api_key_guide"), true);
    pricingSection_->addChild(helpRow_);
    column->addWidget(pricingSection_);
}

// The count and range rows hand the choice to the controller and show nothing until refresh writes
// their values. The switch instead reports each toggle directly.
void SearchServiceEditor::addOptionsSection(QVBoxLayout* column) {
    using namespace searchPageKit;
    const SearchServiceForm& form = state_->fields().form;
    optionsSection_ =
        new IosSection(QStringLiteral("i18n.search_options"), optionsFooter(form.service));
    countValue_ = searchPageKit::rowValue({});
    countRow_ = new IosRow(
        {.title = QStringLiteral("i18n.result_count"),
         .trailing = countValue_,
         .onTap = command("choosing a result count", &SearchServiceEditorState::chooseCount),
         .chevron = true});
    optionsSection_->addChild(countRow_);
    rangeValue_ = searchPageKit::rowValue({});
    rangeRow_ = new IosRow(
        {.title = QStringLiteral("i18n.time_range"),
         .trailing = rangeValue_,
         .onTap = command("choosing a time range", &SearchServiceEditorState::chooseRange),
         .chevron = true});
    optionsSection_->addChild(rangeRow_);
    // Created with the form's value before toggled is connected, so the starting position isn't
    // taken for a user's change.
    detailedSwitch_ = new IosSwitch(form.detailed);
    SearchServiceEditorState* state = state_.get();
    connect(detailedSwitch_, &IosSwitch::toggled, this,
            [state](bool on) { state->setDetailed(on); });
    detailedRow_ =
        new IosRow({.title = QStringLiteral("i18n.detailed_search"), .trailing = detailedSwitch_});
    optionsSection_->addChild(detailedRow_);
    column->addWidget(optionsSection_);
}

// The icon and the spinner share one leading slot, and refresh shows one or the other, so the
// title keeps its place beside them. The row is kept because its title changes as well.
void SearchServiceEditor::addTestSection(QVBoxLayout* column) {
    auto* section = new IosSection({}, testFooter());
    auto* leading = new QWidget;
    auto* stack = new QHBoxLayout(leading);
    stack->setContentsMargins(0, 0, 0, 0);
    testIcon_ = searchPageKit::rowIcon(KitIcons::Glyph::magnifier);
    testSpinner_ = new IosActivityIndicator(editorSpinnerSize);
    stack->addWidget(testIcon_, 0, Qt::AlignCenter);
    stack->addWidget(testSpinner_, 0, Qt::AlignCenter);
    testRow_ =
        new IosRow({.title = QStringLiteral("i18n.test_search"),
                    .leading = leading,
                    .onTap = command("testing a search service", &SearchServiceEditorState::test)});
    section->addChild(testRow_);
    column->addWidget(section);
}

void SearchServiceEditor::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

// A language change needs a full refresh because the pricing footer is stored as joined, already
// translated text. The event still goes on to QWidget for its own handling.
void SearchServiceEditor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

// Copies the controller's fields into the widgets and can be run at any time after construction.
// Only widgets that depend on the adding or linked case are checked for null; the rest are taken
// to exist.
void SearchServiceEditor::refresh() {
    const SearchServiceEditorFields& fields = state_->fields();
    const SearchServiceForm& form = fields.form;
    const SearchServicePages& pages = searchServicePages::of(form.service);
    // One flag covers saving, testing and other busy work. While it is set the inputs and rows are
    // disabled and both spinners show, whichever command set it.
    const bool idle = !fields.busy;

    saveButton_->setVisible(idle);
    saveSpinner_->setVisible(!idle);
    kindValue_->setKey(searchService::label(form.service));
    kindRow_->setEnabled(idle);
    for (IosTextField* text : {nameField_, endpointField_, keyField_}) {
        if (text != nullptr) {
            text->setEnabled(idle);
        }
    }
    // Brings in values that the controller set itself, for example after a new kind was chosen;
    // text the user has just typed already matches and is skipped.
    setTextIfOther(nameField_, form.name);
    setTextIfOther(endpointField_, form.endpoint);
    setTextIfOther(keyField_, form.keyField);
    if (keyField_ != nullptr) {
        keyField_->setObscured(fields.obscureKey);
    }
    if (linkedValue_ != nullptr) {
        // Until the provider's name is known, or if it is never found, the row shows the name of
        // the search service's own config.
        linkedValue_->setKey(fields.textProviderName.value_or(state_->config()->name));
    }

    pricingSection_->footerText()->setKey(pricingFooter(*state_));
    // consoleRow_ and consoleValue_ are created together, so one check covers both.
    if (consoleRow_ != nullptr) {
        consoleValue_->setKey(searchServicePages::withoutScheme(pages.consoleUrl));
        consoleRow_->setEnabled(idle);
    }
    pricingValue_->setKey(pages.pricingValueKey);
    pricingRow_->setEnabled(idle);
    helpRow_->setEnabled(idle);

    optionsSection_->footerText()->setKey(optionsFooter(form.service));
    countValue_->setKey(QString::number(form.count));
    countRow_->setEnabled(idle);
    rangeValue_->setKey(searchServicePages::timeRangeLabel(form.range));
    rangeRow_->setEnabled(idle);
    // Hiding the row doesn't clear form.detailed, so the setting is still there if the user
    // returns to a kind that offers it.
    detailedRow_->setVisible(pages.detailedSwitch);
    detailedSwitch_->setOn(form.detailed);
    detailedSwitch_->setEnabled(idle);

    testRow_->titleText()->setKey(idle ? QStringLiteral("i18n.test_search")
                                       : QStringLiteral("i18n.please_wait"));
    testIcon_->setVisible(idle);
    testSpinner_->setVisible(!idle);
    testRow_->setEnabled(idle);
    if (deleteRow_ != nullptr) {
        deleteRow_->setEnabled(idle);
    }
}

AppPageRoute<std::monostate> searchServiceEditorRoute(SearchPageParts parts,
                                                      std::optional<SearchProviderConfig> config) {
    // The factory holds copies of its arguments and makes a new editor on each call. The copied
    // parts still refer to the same store and clipboard, which must therefore outlive the route.
    return appPageRoute<std::monostate>(
        [parts, config] { return new SearchServiceEditor(parts, config); });
}
