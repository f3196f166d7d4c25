/*
 * Lays out the page once and then keeps it in step with a ChatModelSelectorState, which holds the
 * data and makes the decisions. User input goes to the state, its changed signal leads back to
 * showState, and its chosen signal closes the page with the selection. Services, recent models and
 * the server row are rebuilt inside fixed slots, each when the value it was last built from
 * differs. The fields, the error line and the catalog live as long as the page and are updated in
 * place.
 */
#include "chat/widgets/ChatModelSelector.h"

#include "chat/ModelListTime.h"
#include "chat/widgets/ModelCatalog.h"
#include "chat/widgets/ModelPageFrame.h"
#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"

#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int serviceIconSize = 22;

QWidget* serviceIcon(bool selected) {
    return new KitGlyph(KitIcons::Glyph::stack, serviceIconSize,
                        selected ? &IosPalette::blue : &IosPalette::secondary);
}

// A place in the column for a part that is rebuilt.
QWidget* slotIn(QVBoxLayout* column) {
    // The slot holds its position in the column while its content is swapped, and has no margins
    // or spacing of its own, so it adds no gap.
    auto* slot = new QWidget;
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column->addWidget(slot);
    return slot;
}

} // namespace

// The state is a child of the page, so it lives as long as the page and the lambdas below can use
// it through this.
ChatModelSelector::ChatModelSelector(ChatModelSelectorOptions options, StorefrontPolicy& policy,
                                     Clock& clock, QWidget* parent)
    : QWidget(parent)
    , state_(new ChatModelSelectorState(std::move(options), policy, clock, this)) {
    setObjectName(QStringLiteral("chat-model-selector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new ModelPageFrame(QStringLiteral("i18n.switch_model"), {}, this);
    layout->addWidget(frame);
    column_ = frame->column();

    servicesSlot_ = slotIn(column_);
    recentSlot_ = slotIn(column_);

    auto* manual = new IosSection(QStringLiteral("i18n.enter_a_model_id"),
                                  QStringLiteral("i18n.you_can_use_a_model"), this);
    modelField_ = new QLineEdit(this);
    modelField_->setObjectName(QStringLiteral("model-id-field"));
    modelField_->setFixedHeight(IosStyle::modelPage::fieldHeight);
    modelField_->setFrame(false);
    modelField_->setFont(IosStyle::font(IosStyle::row::title));
    modelField_->setTextMargins(IosStyle::row::horizontalPadding, 0,
                                IosStyle::row::horizontalPadding, 0);
    manual->addChild(modelField_);
    column_->addWidget(manual);
    // textEdited fires for the user's typing but not for setText, so showState can write to the
    // field without the text coming back to the state as an edit. Return and the button below both
    // end in useManual.
    connect(modelField_, &QLineEdit::textEdited, state_, &ChatModelSelectorState::setModelText);
    connect(modelField_, &QLineEdit::returnPressed, state_, &ChatModelSelectorState::useManual);

    column_->addSpacing(IosStyle::modelPage::margin);
    useButton_ = new IosPrimaryButton(
        QStringLiteral("i18n.use_this_model"), [this] { state_->useManual(); }, this);
    column_->addWidget(useButton_);

    serverSlot_ = slotIn(column_);

    error_ =
        new WrappedText({}, IosStyle::modelPage::line, &IosPalette::destructive, 0, false, this);
    error_->setContentsMargins(IosStyle::section::textInset, IosStyle::modelPage::margin / 2,
                               IosStyle::section::textInset, 0);
    column_->addWidget(error_);

    column_->addSpacing(IosStyle::modelPage::margin);
    search_ = modelSearchField(this);
    column_->addWidget(search_);
    connect(search_, &QLineEdit::textEdited, state_, &ChatModelSelectorState::setSearchText);
    // Starts without models; showState hands them over once the revision numbers differ.
    catalog_ = new ModelCatalog(
        {}, {}, [this](const QString& id) { state_->choose(id); }, this);
    column_->addWidget(catalog_);
    column_->addStretch(1);

    connect(state_, &ChatModelSelectorState::changed, this, &ChatModelSelector::showState);
    // The state sends its choice once, so the page never closes twice.
    connect(state_, &ChatModelSelectorState::chosen, this,
            [this](const ChatModelSelection& selection) { appRoutes::closeWith(this, selection); });
    // Fills the page the first time, since whatever the state did in its own constructor came
    // before the connection to changed.
    showState();
}

// Can be called at any time and as often as needed: each part compares before it rebuilds or
// writes. It runs for every change of the state, including each typed character.
void ChatModelSelector::showState() {
    showServices();
    showRecent();
    // The comparison matters while the user types: setText, even with the same text, would move
    // the cursor to the end and drop the undo history.
    if (modelField_->text() != state_->modelText()) {
        modelField_->setText(state_->modelText());
    }
    modelField_->setPlaceholderText(
        F(QStringLiteral("i18n.model_id_example"), {state_->selectedProvider().model}));
    showServerRow();
    showError();
    // Search field and catalog appear together, and a list that was loaded but is empty shows
    // neither.
    const bool showList = state_->loaded() && !state_->models().isEmpty();
    search_->setVisible(showList);
    catalog_->setVisible(showList);
    if (search_->text() != state_->searchText()) {
        search_->setText(state_->searchText());
    }
    // Handing over the models is tied to the revision, so a typed search character changes just
    // the query. The query is set after the models, so it applies to the new list.
    if (catalogRevision_ != state_->catalogRevision()) {
        catalogRevision_ = state_->catalogRevision();
        catalog_->setModels(state_->catalogModels());
    }
    catalog_->setQuery(state_->searchText());
}

void ChatModelSelector::showServices() {
    const std::vector<ProviderConfig> offered = state_->offeredProviders();
    // The key is the selected id followed by the offered ids, such as "3,1,3,7" when service 3 of
    // 1, 3 and 7 is selected. A new selection alters it as well, because the check mark and icon
    // colour depend on it.
    QString shown = QString::number(state_->providerId());
    for (const ProviderConfig& provider : offered) {
        shown += QLatin1Char(',') + QString::number(provider.id);
    }
    if (shown == servicesShown_) {
        return;
    }
    servicesShown_ = shown;
    auto* section = new IosSection(QStringLiteral("i18n.model_services"), {}, this);
    for (const ProviderConfig& provider : offered) {
        const bool selected = provider.id == state_->providerId();
        // Copied for the tap handler, which runs long after this loop's list of providers is gone.
        const qint64 id = provider.id;
        section->addChild(new IosRow({
            .title = provider.name,
            .leading = serviceIcon(selected),
            .trailing = selected ? new KitGlyph(KitIcons::Glyph::check, IosStyle::row::chevronSize,
                                                &IosPalette::blue)
                                 : nullptr,
            .onTap = [this, id] { state_->selectProvider(id); },
        }));
    }
    services_ = replaceIn(servicesSlot_, services_, section);
}

void ChatModelSelector::showRecent() {
    // An empty optional equals no id, so the first call always builds. After that the list is made
    // again when the service changes, not when other parts of the state do.
    if (recentShownFor_ == state_->providerId()) {
        return;
    }
    recentShownFor_ = state_->providerId();
    auto* section = new IosSection(QStringLiteral("i18n.recently_used"), {}, this);
    const QStringList recent = state_->recentModels();
    for (const QString& id : recent) {
        section->addChild(new IosRow({
            .title = id,
            .onTap = [this, id] { state_->choose(id); },
            .chevron = true,
        }));
    }
    // With no recent models the section is still built but hidden, so recent_ is never null after
    // the constructor.
    section->setVisible(!recent.isEmpty());
    recent_ = replaceIn(recentSlot_, recent_, section);
}

void ChatModelSelector::showServerRow() {
    // Fetching comes before loaded: refreshing a list that is already there shows the fetching
    // title.
    QString title = QStringLiteral("i18n.fetch_models_from_server");
    if (state_->fetching()) {
        title = QStringLiteral("i18n.fetching_models");
    } else if (state_->loaded()) {
        title = QStringLiteral("i18n.refresh_model_list");
    }
    QString subtitle;
    if (const auto& at = state_->cachedAt()) {
        subtitle = F(state_->fromCache() ? QStringLiteral("i18n.cached_at")
                                         : QStringLiteral("i18n.updated_at"),
                     {modelListTime(*at)});
    }
    // The three titles stand for the three states, so comparing the text also covers the trailing
    // widget and whether the row is enabled. The subtitle is already translated, so it can also
    // change with the language.
    const QString shown = title + QLatin1Char('\n') + subtitle;
    if (shown == serverShown_) {
        return;
    }
    serverShown_ = shown;
    QWidget* trailing = nullptr;
    if (state_->fetching()) {
        trailing = new IosActivityIndicator(IosStyle::modelPage::iconSize);
    } else {
        trailing =
            new KitGlyph(state_->loaded() ? KitIcons::Glyph::refresh : KitIcons::Glyph::download,
                         IosStyle::modelPage::iconSize, &IosPalette::blue);
    }
    auto* row = new IosRow({
        .title = title,
        .subtitle = subtitle,
        .trailing = trailing,
        .onTap = [this] { state_->fetchModels(); },
    });
    // A disabled row takes no taps, so a second fetch cannot be started from here while one runs.
    row->setEnabled(!state_->fetching());
    auto* section = new IosSection(QStringLiteral("i18n.server_models"), {}, this);
    section->addChild(row);
    server_ = replaceIn(serverSlot_, server_, section);
    // Points into the section just built and has to be renewed with it, as the former row is
    // deleted along with its section.
    serverRow_ = row;
}

// Without an error the line is hidden and keeps its last text. A detail is a key too: it is
// translated first and then put into the error's own text.
void ChatModelSelector::showError() {
    const auto& error = state_->error();
    error_->setVisible(error.has_value());
    if (!error) {
        return;
    }
    error_->setKey(error->detail ? F(error->key, {T(*error->detail)}) : T(error->key));
}

// Hiding comes first because a layout gives hidden widgets no room; otherwise old and new would
// both show until the deferred deletion. On the first build old is null. The caller stores the
// returned section, which becomes old next time.
IosSection* ChatModelSelector::replaceIn(QWidget* slot, IosSection* old, IosSection* fresh) {
    if (old != nullptr) {
        // Its own row may be the one whose tap led here: it goes once that tap is done.
        old->hide();
        old->deleteLater();
    }
    slot->layout()->addWidget(fresh);
    return fresh;
}

// Texts put together here, such as the placeholder, the subtitle and the error, are translated
// once and need another pass of showState for the new language.
void ChatModelSelector::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        showState();
    }
    QWidget::changeEvent(event);
}
