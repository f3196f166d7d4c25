/*
 * Builds the editor page around a ProviderEditorState and keeps the two in step. Edits go straight
 * to the controller's setters, and taps start its coroutines through run. The controller answers
 * with its changed signal, on which showState writes the whole state back into the widgets. Form
 * and JSON sections both exist from the start and are merely shown or hidden, so switching modes
 * loses no widget. The host is made first, the controller on top of it, and they are taken down in
 * the reverse order.
 */
#include "provider/widgets/ProviderEditor.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSegmented.h"
#include "ui/KitIcons.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A sample on a host reserved for examples.
const QString baseUrlSample = QStringLiteral("https://api.example.com/v1");

// A box of fields inside a section, padded like the section's rows.
QWidget* fieldBox(std::initializer_list<QWidget*> fields) {
    using namespace IosStyle::providerEditor;
    // The fields arrive without a parent; adding them to the layout makes the box their owner.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(fieldPadding, fieldPadding - 4, fieldPadding, fieldPadding);
    column->setSpacing(fieldGap);
    for (QWidget* field : fields) {
        column->addWidget(field);
    }
    return box;
}

} // namespace

// The host factory is called through parts_, since the parameter has been moved from by then;
// parts_ must therefore stay declared before host_. The factory receives a page whose widgets and
// controller do not exist yet.
ProviderEditor::ProviderEditor(ProviderEditorRequest input, ProviderEditorParts parts,
                               QWidget* parent)
    : QWidget(parent)
    , parts_(std::move(parts))
    , host_(parts_.host(this)) {
    using namespace IosStyle::providerEditor;
    setObjectName(QStringLiteral("provider-editor"));
    // Must be read before input is moved into the controller on the next statement.
    const bool editing = input.config.has_value();
    state_ = std::make_unique<ProviderEditorState>(
        std::move(input), ProviderEditorPorts{parts_.store, *host_, parts_.clock, parts_.clients});

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    IosAppBarOptions bar;
    bar.title =
        editing ? QStringLiteral("i18n.edit_service") : QStringLiteral("i18n.add_a_model_service");
    bar.leading = iosBackButton([this] { state_->back(); });
    page->addWidget(iosAppBar(std::move(bar)));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(pageMargin, switchGap, pageMargin, switchGap);
    column->setSpacing(0);

    // Index 0 is the form and 1 the JSON text; the handler here and showState rely on the same
    // numbering.
    modeSwitch_ = new IosSegmentedControl({QStringLiteral("i18n.form"), QStringLiteral("JSON")}, 0);
    connect(modeSwitch_, &IosSegmentedControl::chosen, this,
            [this](int index) { state_->switchMode(index == 1); });
    column->addWidget(modeSwitch_);
    column->addWidget(buildForm(editing));
    column->addWidget(buildJson());
    // Reserves the place between the JSON section and the model list, so that a rebuilt key help
    // lands there again and not at the end of the column.
    helpSlot_ = new QVBoxLayout;
    helpSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(helpSlot_);
    column->addWidget(buildModels());
    column->addStretch();
    scroll->setWidget(body);
    // The stretch gives the scroll area the spare height; the save button is added below it and
    // stays in view while the fields scroll.
    page->addWidget(scroll, 1);

    saveButton_ = new IosPrimaryButton(QStringLiteral("i18n.save_and_connect"),
                                       [this] { run("service save", &ProviderEditorState::save); });
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(buttonMargin, buttonMargin / 2, buttonMargin, buttonMargin);
    bottom->addWidget(saveButton_);
    page->addLayout(bottom);

    // Connected after all parts are built, because showState dereferences the fields without
    // checks. The direct call then sets the first visibility, labels and button states, and
    // creates the key help.
    connect(state_.get(), &ProviderEditorState::changed, this, &ProviderEditor::showState);
    showState();
}

// The controller goes before the host it uses.
ProviderEditor::~ProviderEditor() {
    // The explicit reset holds this order even if the members are rearranged. The child widgets
    // are still alive at this point, as the QWidget base deletes them later.
    state_.reset();
}

AppPageRoute<bool> ProviderEditor::route(std::optional<ProviderPreset> preset,
                                         std::optional<ProviderConfig> config,
                                         ProviderEditorParts parts) {
    // The factory keeps its own copies and copies them again into the request, so it can build
    // more than one page. The references inside parts must stay valid until then.
    return appPageRoute<bool>([preset = std::move(preset), config = std::move(config), parts] {
        return new ProviderEditor(ProviderEditorRequest{preset, config}, parts);
    });
}

QWidget* ProviderEditor::buildForm(bool editing) {
    formSection_ = new IosSection(QStringLiteral("i18n.connection"),
                                  QStringLiteral("i18n.enter_the_api_base_url"));
    nameField_ = editorField(state_->name(), &ProviderEditorState::setName,
                             QStringLiteral("i18n.service_name"),
                             QStringLiteral("i18n.for_example_my_openai"), false);
    formSection_->addChild(fieldBox({nameField_}));

    // Shows the protocol as text on the right of its row; showState replaces the text after a
    // choice.
    protocolValue_ = new ElidedText(apiProtocol::label(state_->protocol()), IosStyle::row::title,
                                    &IosPalette::secondary);
    protocolRow_ = new IosRow(
        {.title = QStringLiteral("i18n.api_protocol"),
         .trailing = protocolValue_,
         .onTap = [this] { run("protocol choice", &ProviderEditorState::chooseProtocol); },
         .chevron = true});
    formSection_->addChild(protocolRow_);

    baseUrlField_ = editorField(state_->baseUrl(), &ProviderEditorState::setBaseUrl,
                                QStringLiteral("i18n.api_base_url"), baseUrlSample, false);
    modelField_ = editorField(state_->model(), &ProviderEditorState::setModel,
                              QStringLiteral("i18n.default_model"),
                              QStringLiteral("i18n.enter_model_id"), false);
    // The stored key is not put into the placeholder: while editing, the hint says that a blank
    // field keeps it.
    keyField_ = editorField(state_->key(), &ProviderEditorState::setKey, QStringLiteral("API Key"),
                            editing ? QStringLiteral("i18n.leave_blank_to_keep_current")
                                    : QStringLiteral("i18n.paste_key"),
                            true);
    // The eye button changes the controller's flag, and showState carries the flag to the field,
    // so the controller decides what is hidden.
    connect(keyField_->eyeButton(), &QAbstractButton::clicked, state_.get(),
            &ProviderEditorState::toggleObscureKey);
    formSection_->addChild(fieldBox({baseUrlField_, modelField_, keyField_}));
    return formSection_;
}

QWidget* ProviderEditor::buildJson() {
    using namespace IosStyle::providerEditor;
    jsonSection_ = new IosSection(QStringLiteral("i18n.full_json_configuration"),
                                  QStringLiteral("i18n.fields_name_protocol_baseurl_model"));
    // The JSON text starts empty; the first switch to JSON mode fills it.
    jsonArea_ = new IosTextArea({.lines = jsonLines, .monospace = true});
    // Each edit hands over the complete text, not a difference.
    connect(jsonArea_, &IosTextArea::textChanged, this,
            [this] { state_->setJson(jsonArea_->text()); });
    jsonSection_->addChild(fieldBox({jsonArea_}));
    // Where the platform has no scanner, jsonScanRow_ stays null, as keyScanButton_ does, so users
    // of their getters must expect null.
    if (platform::supportsQrScan()) {
        jsonScanRow_ =
            new IosRow({.title = QStringLiteral("i18n.scan_api_key"),
                        .leading = new IosRowGlyph(KitIcons::Glyph::qrCode),
                        .onTap = [this] { run("key scan", &ProviderEditorState::scanApiKey); }});
        jsonSection_->addChild(jsonScanRow_);
    }
    return jsonSection_;
}

QWidget* ProviderEditor::buildModels() {
    auto* section = new IosSection(QStringLiteral("i18n.models_short"),
                                   QStringLiteral("i18n.shows_the_local_cache_first"));
    modelsRow_ = new IosRow({.title = QStringLiteral("i18n.view_model_list"),
                             .leading = new IosRowGlyph(KitIcons::Glyph::download),
                             .onTap =
                                 [this] {
                                     // Looks at busy at the moment of the tap, in addition to the
                                     // disabling in showState, so a second request does not start
                                     // beside a running command.
                                     if (!state_->busy()) {
                                         run("model list", &ProviderEditorState::fetchModels);
                                     }
                                 },
                             .chevron = true});
    section->addChild(modelsRow_);
    return section;
}

IosTextField* ProviderEditor::editorField(const QString& text,
                                          void (ProviderEditorState::*set)(const QString&),
                                          const QString& label, const QString& placeholder,
                                          bool secret) {
    IosTextFieldOptions options{.label = label, .placeholder = placeholder, .secret = secret};
    // The secret flag also decides who gets the scan button. The key field alone passes true, so
    // keyScanButton_ is assigned at most once; a second secret field would overwrite it.
    if (secret && platform::supportsQrScan()) {
        keyScanButton_ = new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::qrCode),
            [this] { run("key scan", &ProviderEditorState::scanApiKey); },
            QStringLiteral("i18n.scan_api_key"));
        options.beforeEye = keyScanButton_;
    }
    auto* field = new IosTextField(options);
    // Filled before the connection is made, so the initial text does not come back to the
    // controller as an edit.
    field->setText(text);
    // The controller is the receiver, so Qt drops the connection when the controller is destroyed.
    connect(field, &IosTextField::textChanged, state_.get(), set);
    return field;
}

// Common path for the commands without arguments, such as save or fetchModels. The lambda holds
// the controller and the member pointer by value and does not touch the page; operation is the
// name handed to launch.
void ProviderEditor::run(const char* operation, QCoro::Task<> (ProviderEditorState::*command)()) {
    ProviderEditorState* state = state_.get();
    launch(logSettings, operation, [state, command] { return (state->*command)(); });
}

// Applies the complete state on each call instead of tracking what changed, so it can be repeated
// freely and a new control needs its line here. It runs after each changed signal, also for edits
// that began in one of these fields.
void ProviderEditor::showState() {
    const ProviderEditorState& state = *state_;
    modeSwitch_->setSelected(state.jsonMode() ? 1 : 0);
    formSection_->setVisible(!state.jsonMode());
    jsonSection_->setVisible(state.jsonMode());
    // Only a text that differs is written back, so typing keeps its cursor.
    const auto sync = [](IosTextField* field, const QString& text) {
        if (field->text() != text) {
            field->setText(text);
        }
    };
    sync(nameField_, state.name());
    sync(baseUrlField_, state.baseUrl());
    sync(modelField_, state.model());
    sync(keyField_, state.key());
    // The same comparison as for the fields, written out because the text area is another type.
    if (jsonArea_->text() != state.json()) {
        jsonArea_->setText(state.json());
    }
    if (keyField_->obscured() != state.obscureKey()) {
        keyField_->setObscured(state.obscureKey());
    }
    protocolValue_->setKey(apiProtocol::label(state.protocol()));
    // While a command runs, the model list and the save button are both locked; the text fields
    // stay editable.
    modelsRow_->setEnabled(!state.busy());
    saveButton_->setEnabled(!state.busy());
    saveButton_->setLabel(state.busy() ? QStringLiteral("i18n.please_wait")
                                       : QStringLiteral("i18n.save_and_connect"));
    showHelp();
}

// The key help is rebuilt only when what it shows would change.
void ProviderEditor::showHelp() {
    // Compares the resulting link and not the typed address. If two base URLs lead to the same
    // console page, typing from one to the other keeps the section; a change of busy rebuilds it,
    // because the rows take their enabled state at construction.
    const std::pair<std::optional<QString>, bool> wanted{
        textApiKeyUrlForEndpoint(state_->helpBaseUrl()), !state_->busy()};
    // helpShown_ is empty before the first call and so equals no pair, not even one without a
    // link; the section is therefore built the first time.
    if (helpShown_ == wanted) {
        return;
    }
    helpShown_ = wanted;
    // On the first call this deletes a null pointer, which does nothing. Later the old section
    // leaves the layout through its destruction, so the slot holds one section at a time.
    delete helpSection_;
    helpSection_ = apiKeyHelpSection({*host_, parts_.clipboard}, QStringLiteral("text"),
                                     wanted.first, wanted.second);
    helpSlot_->addWidget(helpSection_);
}

void ProviderEditor::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}
