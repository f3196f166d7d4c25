/*
 * Lays out a page with a search field, a time line, an error line and the model list, and ties
 * them to a ModelPickerState. Typing goes straight from the search field to the catalog and never
 * touches the state. Refreshing goes through the state, whose changed signal leads to showState(),
 * which brings the lines, the refresh button and the list up to date. A selected id closes the
 * page with that id as its result.
 */
#include "chat/widgets/ModelPicker.h"

#include "chat/ModelListTime.h"
#include "chat/widgets/ModelCatalog.h"
#include "chat/widgets/ModelPageFrame.h"
#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

ModelPicker::ModelPicker(QStringList models, ModelListRefresh refresh,
                         std::optional<QDateTime> fetchedAt, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , state_(new ModelPickerState(std::move(models), std::move(refresh), std::move(fetchedAt),
                                  clock, this)) {
    setObjectName(QStringLiteral("model-picker"));
    QList<QWidget*> actions;
    // Without a refresh both pointers stay null, so showState() must test them before use; they
    // are created as a pair, which is why testing the button alone is enough.
    if (state_->canRefresh()) {
        refreshButton_ = new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::refresh), [this] { state_->refresh(); },
            QStringLiteral("i18n.refresh"));
        actions.append(refreshButton_);
        // The button's place shows a spinner while a refresh runs.
        refreshSpinner_ = new IosActivityIndicator(IosStyle::modelPage::iconSize);
        actions.append(refreshSpinner_);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new ModelPageFrame(QStringLiteral("i18n.choose_model"), actions, this);
    layout->addWidget(frame);
    QVBoxLayout* column = frame->column();
    const int gap = IosStyle::modelPage::margin;
    column->addSpacing(gap);
    search_ = modelSearchField(this);
    column->addWidget(search_);
    time_ = new WrappedText({}, IosStyle::modelPage::line, &IosPalette::secondary, 0, false, this);
    error_ =
        new WrappedText({}, IosStyle::modelPage::line, &IosPalette::destructive, 0, false, this);
    for (WrappedText* line : {time_, error_}) {
        line->setContentsMargins(0, gap / 2, 0, 0);
        column->addWidget(line);
    }
    catalog_ = new ModelCatalog(
        state_->models(), {}, [this](const QString& id) { appRoutes::closeWith(this, id); }, this);
    column->addWidget(catalog_);
    column->addStretch(1);
    // Remembers the list the catalog was just built with, so the showState() call below does not
    // group the same list a second time.
    shown_ = state_->models();
    connect(search_, &QLineEdit::textChanged, catalog_, &ModelCatalog::setQuery);
    connect(state_, &ModelPickerState::changed, this, &ModelPicker::showState);
    showState();
}

// Derives what is visible from the state alone, so it can be called at any time and repeatedly.
// The constructor calls it once by hand to set the first look.
void ModelPicker::showState() {
    const auto& at = state_->fetchedAt();
    time_->setVisible(at.has_value());
    if (at) {
        time_->setKey(F(QStringLiteral("i18n.model_cache_updated"), {modelListTime(*at)}));
    }
    const auto& error = state_->error();
    error_->setVisible(error.has_value());
    if (error) {
        error_->setKey(T(QStringLiteral("i18n.refresh_failed_the_current_list")) +
                       QLatin1Char(' ') + T(*error));
    }
    if (refreshButton_ != nullptr) {
        refreshButton_->setEnabled(!state_->loading());
        refreshButton_->setVisible(!state_->loading());
        refreshSpinner_->setVisible(state_->loading());
    }
    // The list changes only when a refresh succeeds; regrouping it is the costly part.
    if (!shown_.isSharedWith(state_->models())) {
        shown_ = state_->models();
        catalog_->setModels(shown_);
    }
}

// The time and error lines are given text already composed in the current language, so they have
// to be composed again after a switch.
void ModelPicker::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        showState();
    }
    QWidget::changeEvent(event);
}
