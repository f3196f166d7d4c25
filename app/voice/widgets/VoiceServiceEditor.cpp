/*
 * Builds a page for adding or editing a speech service and keeps its widgets in step with one
 * controller object. Typing goes from a field straight to a controller setter, while taps launch
 * controller coroutines through logged callbacks. The controller's changed signal leads back to
 * refresh, which copies the form and saving state into the widgets. The constructor therefore
 * creates every widget before its first refresh and only then starts loading the model services.
 * The key help is the one part that is replaced rather than updated.
 */
#include "voice/widgets/VoiceServiceEditor.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/EditorPageKit.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "voice/VoiceDialect.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int voiceFieldInset = 16;
constexpr int voiceFieldGap = 12;
constexpr int voicePageMargin = 16;

// Writes only a differing text. QLineEdit's setText moves the cursor to the end even when the text
// is the same, so an unconditional write during a refresh would disturb someone typing in the
// middle of a field. It also ends the round from setText through textChanged and the setter back
// to refresh.
void setVoiceTextIfOther(IosTextField* field, const QString& text) {
    if (field->text() != text) {
        field->setText(text);
    }
}

// Returns a translation key, not display text, so refresh can hand it to the footer's setKey when
// the protocol changes.
QString voiceModelsFooter(VoiceProtocol protocol) {
    return protocol == VoiceProtocol::deepseek ? QStringLiteral("i18n.deepseek_voice_hint")
                                               : QStringLiteral("i18n.model_and_voice_ids_must");
}

} // namespace

// The controller takes a reference to the host, so the host has to exist first. Whether this is an
// edit is asked here once: only then is there a delete row, and refresh tests the pointer for that
// reason.
VoiceServiceEditor::VoiceServiceEditor(VoicePageParts parts,
                                       std::optional<VoiceProviderConfig> config, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<VoiceServiceEditorState>(
          std::move(config), VoiceServiceEditorPorts{parts.store, *host_, parts.catalog}))
    , clipboard_(parts.clipboard) {
    setObjectName(QStringLiteral("voice-service-editor"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(appBar());
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    // Qt needs the layout to be on the content before setWidget takes it, otherwise the content
    // may not show.
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(voicePageMargin, 0, voicePageMargin, voicePageMargin);
    column->setSpacing(0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    addServiceSection(column);
    // This empty holder keeps the help's place between the two sections, since rebuildHelp swaps
    // what is inside it again and again.
    helpSlot_ = new QWidget;
    auto* helpLayout = new QVBoxLayout(helpSlot_);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(helpSlot_);
    addModelsSection(column);
    if (state_->editing()) {
        deleteRow_ = editorPageKit::addDeleteSection(
            column, QStringLiteral("i18n.delete_voice_provider"),
            command("deleting a speech service", &VoiceServiceEditorState::remove));
    }
    column->addStretch(1);
    // Connected before the load is launched, so a change reported while the services load reaches
    // the widgets. The direct refresh below gives them their first values.
    connect(state_.get(), &VoiceServiceEditorState::changed, this, &VoiceServiceEditor::refresh);
    refresh();
    VoiceServiceEditorState* state = state_.get();
    launch(logSettings, "reading the model services for a speech service",
           [state] { return state->loadTextProviders(); });
}

// The controller goes before the host it uses.
VoiceServiceEditor::~VoiceServiceEditor() {
    state_.reset();
}

// Wraps a controller coroutine as a plain callback for a button or row. The controller pointer is
// read when the callback is made, so state_ must be set by then and must not be replaced later.
// The operation text is kept as a bare pointer and has to outlive the callback, as the string
// literals passed here do. Each launch copies the action, so the callback can run repeatedly.
std::function<void()>
VoiceServiceEditor::command(const char* operation,
                            std::function<QCoro::Task<>(VoiceServiceEditorState&)> action) {
    VoiceServiceEditorState* state = state_.get();
    return [state, operation, action = std::move(action)] {
        launch(logSettings, operation, [state, action] { return action(*state); });
    };
}

QWidget* VoiceServiceEditor::appBar() {
    IosAppBarOptions bar;
    bar.title = state_->editing() ? QStringLiteral("i18n.edit_voice_provider")
                                  : QStringLiteral("i18n.add_voice_provider");
    bar.leading = iosBackButton([this] { state_->back(); });
    const EditorSaveAction save = editorPageKit::saveAction(
        command("saving a speech service", &VoiceServiceEditorState::save));
    // Both the button and the spinner are kept because refresh shows exactly one of them,
    // depending on whether a save is running.
    saveButton_ = save.button;
    saveSpinner_ = save.spinner;
    bar.actions = {save.widget};
    return iosAppBar(std::move(bar));
}

// Makes a padded line with a field and, if onPick is set, a choose button beside it. The field is
// returned through made and the button through choose, while the result is the outer line, which
// callers hide as a whole. The label key also decides the url option: only i18n.api_base_url turns
// it on.
QWidget* VoiceServiceEditor::field(const QString& labelKey, IosTextField*& made,
                                   void (VoiceServiceEditorState::*set)(const QString&),
                                   std::function<void()> onPick, bool secret,
                                   IosActionButton** choose) {
    IosTextFieldOptions options{
        .label = labelKey, .secret = secret, .url = labelKey == QLatin1String("i18n.api_base_url")};
    // The scan button goes into the options, so it must be made before the field is constructed
    // from them.
    if (secret && platform::supportsQrScan()) {
        scanButton_ =
            new IosNavButton(KitIcons::icon(KitIcons::Glyph::qrCode),
                             command("scanning a speech key", &VoiceServiceEditorState::scanKey),
                             QStringLiteral("i18n.scan_api_key"));
        options.beforeEye = scanButton_;
    }
    made = new IosTextField(options);
    VoiceServiceEditorState* state = state_.get();
    // Text set by refresh takes this route as well as typed text, so a setter also receives values
    // that came from the form itself.
    connect(made, &IosTextField::textChanged, this,
            [state, set](const QString& text) { (state->*set)(text); });
    if (secret) {
        // A click changes only the controller's flag; refresh passes that flag on to the field
        // with setObscured.
        connect(made->eyeButton(), &QAbstractButton::clicked, this,
                [state] { state->toggleObscureKey(); });
    }
    auto* slot = new QWidget;
    auto* line = new QHBoxLayout(slot);
    line->setContentsMargins(voiceFieldInset, voiceFieldGap, voiceFieldInset, voiceFieldGap);
    line->addWidget(made, 1);
    if (onPick) {
        auto* button =
            new IosActionButton(QStringLiteral("i18n.choose"), IosStyle::row::subtitle,
                                &IosPalette::blue, IosStyle::field::height, std::move(onPick));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        line->addWidget(button, 0, Qt::AlignBottom);
        if (choose != nullptr) {
            *choose = button;
        }
    }
    return slot;
}

void VoiceServiceEditor::addServiceSection(QVBoxLayout* column) {
    // The footer speaks of DeepSeek only: it shows while that dialect is chosen.
    serviceSection_ = new IosSection({}, QStringLiteral("i18n.deepseek_voice_key_hint"));
    // Starts empty, as does the key source value below; refresh sets both from the form.
    protocolValue_ = rowValue({});
    protocolRow_ = new IosRow(
        {.title = QStringLiteral("i18n.api_protocol"),
         .trailing = protocolValue_,
         .onTap = command("choosing a speech dialect", &VoiceServiceEditorState::pickProtocol),
         .chevron = true});
    serviceSection_->addChild(protocolRow_);
    serviceSection_->addChild(field(QStringLiteral("i18n.service_name"), nameField_,
                                    &VoiceServiceEditorState::setName, {}, false));
    serviceSection_->addChild(field(QStringLiteral("i18n.api_base_url"), urlField_,
                                    &VoiceServiceEditorState::setUrl, {}, false));
    urlField_->edit()->setPlaceholderText(QStringLiteral("https://"));
    // Only the key links follow a keystroke in the address.
    connect(urlField_, &IosTextField::textChanged, this, &VoiceServiceEditor::rebuildHelp);
    keySourceValue_ = rowValue({});
    keySourceRow_ = new IosRow(
        {.title = QStringLiteral("i18n.key_source"),
         .trailing = keySourceValue_,
         .onTap = command("choosing a speech key source", &VoiceServiceEditorState::pickKeySource),
         .chevron = true});
    serviceSection_->addChild(keySourceRow_);
    // The whole line is kept, not just the field, so that refresh can hide its padding too when
    // the key comes from a text service.
    keySlot_ = field(QStringLiteral("i18n.api_key_blank_keeps_current"), keyField_,
                     &VoiceServiceEditorState::setKey, {}, true);
    serviceSection_->addChild(keySlot_);
    column->addWidget(serviceSection_);
}

void VoiceServiceEditor::addModelsSection(QVBoxLayout* column) {
    modelsSection_ = new IosSection(QStringLiteral("i18n.voice_models"),
                                    voiceModelsFooter(state_->form().protocol));
    const std::pair<VoiceCatalogKind, QString> kinds[] = {
        {VoiceCatalogKind::asr, QStringLiteral("i18n.asr_model_resource_id")},
        {VoiceCatalogKind::tts, QStringLiteral("i18n.tts_model_resource_id")},
        {VoiceCatalogKind::voice, QStringLiteral("i18n.voice_id")},
    };
    for (const auto& [kind, label] : kinds) {
        // The setters share one signature, so the kind can select a member pointer and one loop
        // can build all three lines.
        void (VoiceServiceEditorState::*set)(const QString&) =
            kind == VoiceCatalogKind::asr   ? &VoiceServiceEditorState::setAsr
            : kind == VoiceCatalogKind::tts ? &VoiceServiceEditorState::setTts
                                            : &VoiceServiceEditorState::setVoice;
        // The lambda runs after this function has returned, so it holds its own copy of the kind
        // and nothing tied to the local array.
        const VoiceCatalogKind picked = kind;
        // Indexing creates the map entries that field then fills through the references. Refresh
        // reads them with at, which throws for a missing key, so a kind used there must also be
        // listed above.
        QWidget* slot =
            field(label, idFields_[kind], set,
                  command("picking a speech id",
                          [picked](VoiceServiceEditorState& s) { return s.pickCatalog(picked); }),
                  false, &chooseButtons_[kind]);
        idSlots_[kind] = slot;
        modelsSection_->addChild(slot);
    }
    column->addWidget(modelsSection_);
}

// Takes the address from the field, not the form, so the links match what is on screen whatever
// order the textChanged handlers run in. The protocol and the saving state still come from the
// controller.
void VoiceServiceEditor::rebuildHelp() {
    const VoiceServiceEditorState& state = *state_;
    IosSection* fresh = apiKeyHelpSection(
        {*host_, clipboard_}, QStringLiteral("voice"),
        voiceApiKeyUrlForEndpoint(state.form().protocol, urlField_->text()), !state.saving());
    replaceContent(helpSlot_, fresh);
    helpSection_ = fresh;
}

void VoiceServiceEditor::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

// Runs the full refresh, which sets the keyed texts again and builds a new help section, before
// the base class handles the event.
void VoiceServiceEditor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void VoiceServiceEditor::refresh() {
    const VoiceServiceEditorState& state = *state_;
    const VoiceServiceForm& form = state.form();
    const bool idle = !state.saving();
    // With DeepSeek the recognition and synthesis lines disappear, the service footer appears and
    // the address becomes read-only; the voice line stays. The key line depends separately on
    // whether a text service supplies the key.
    const bool deepseek = form.protocol == VoiceProtocol::deepseek;
    const bool ownKey = !form.textProviderId;

    saveButton_->setVisible(idle);
    saveSpinner_->setVisible(!idle);
    serviceSection_->footerText()->setVisible(deepseek);
    protocolValue_->setKey(voiceProtocol::label(form.protocol));
    protocolRow_->setEnabled(idle);
    keySourceValue_->setKey(state.keySourceLabel());
    // For doubao the key source stays locked even when nothing is being saved.
    keySourceRow_->setEnabled(idle && form.protocol != VoiceProtocol::doubao);
    keySlot_->setVisible(ownKey);
    modelsSection_->footerText()->setKey(voiceModelsFooter(form.protocol));
    idSlots_.at(VoiceCatalogKind::asr)->setVisible(!deepseek);
    idSlots_.at(VoiceCatalogKind::tts)->setVisible(!deepseek);

    // The URL last: its change rebuilds the key links, which read the rest.
    setVoiceTextIfOther(nameField_, form.name);
    setVoiceTextIfOther(keyField_, form.key);
    setVoiceTextIfOther(idFields_.at(VoiceCatalogKind::asr), form.asr);
    setVoiceTextIfOther(idFields_.at(VoiceCatalogKind::tts), form.tts);
    setVoiceTextIfOther(idFields_.at(VoiceCatalogKind::voice), form.voice);
    keyField_->setObscured(state.obscureKey());
    for (IosTextField* text : {nameField_, urlField_, keyField_}) {
        text->setEnabled(idle);
    }
    // The fields and choose buttons are filled by the same loop, so each kind found here has an
    // entry in both maps.
    for (const auto& [kind, text] : idFields_) {
        text->setEnabled(idle);
        chooseButtons_.at(kind)->setEnabled(idle);
    }
    // Read-only is separate from enabled: an idle DeepSeek address can't be edited but can still
    // be selected and copied.
    urlField_->edit()->setReadOnly(deepseek);
    if (deleteRow_ != nullptr) {
        deleteRow_->setEnabled(idle);
    }
    if (urlField_->text() != form.url) {
        urlField_->setText(form.url);
    } else {
        rebuildHelp();
    }
}

// The route keeps its own copies of the parts and the configuration and builds the page from them
// when the factory is called. An empty configuration is allowed, and std::monostate means the page
// has no result value to hand back.
AppPageRoute<std::monostate> voiceServiceEditorRoute(VoicePageParts parts,
                                                     std::optional<VoiceProviderConfig> config) {
    return appPageRoute<std::monostate>(
        [parts, config] { return new VoiceServiceEditor(parts, config); });
}
