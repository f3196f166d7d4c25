/*
 * Lays out the message composer and brings it in line with one set of fields. The constructor
 * builds all controls once; after that setFields is the single entry: it stores the fields,
 * derives what is enabled, reconnects the document, focus and hints, rebuilds the attachment strip
 * if its inputs changed, then updates the controls. Buttons are wired again on each call. The
 * control at the right end also depends on the draft, so edits to the document update it between
 * calls. The thumbnails object is held by reference and must outlive the composer.
 */
#include "chat/widgets/ChatComposer.h"

#include "chat/ComposerFocus.h"
#include "chat/widgets/ChatAttachments.h"
#include "chat/widgets/ComposerButton.h"
#include "chat/widgets/ComposerTextField.h"
#include "chat/widgets/HoldToTalkArea.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr int composerMargin = 10;
constexpr int composerRowGap = 8;
constexpr int composerSpinnerSize = 20;
constexpr int buttonSide = 36;

// The attach button and, in its place while an import runs, a spinner.
ComposerButton* makeAttachButton(QHBoxLayout* row, IosActivityIndicator*& spinner,
                                 QWidget* parent) {
    auto* button =
        new ComposerButton(KitIcons::Glyph::plusCircle, &IosPalette::blue, std::nullopt, parent);
    button->setFixedSize(buttonSide, buttonSide);
    button->setAccessibleName(T(QStringLiteral("i18n.attachment_add")));
    spinner = new IosActivityIndicator(composerSpinnerSize, parent);
    spinner->hide();
    // Both sit in the row, but a layout gives hidden widgets no room, so whichever is visible
    // takes the place.
    row->addWidget(button, 0, Qt::AlignVCenter);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    return button;
}

// Rewires a button for the current fields. It is enabled only when it is both allowed and has an
// action, so a missing callback gives a disabled button, not a call to an empty function.
void setClicked(ComposerButton* button, bool enabled, const std::function<void()>& action) {
    // setFields runs many times; without this, each run would add a connection and one click would
    // call the action several times.
    button->disconnect(SIGNAL(clicked()));
    button->setEnabled(enabled && action);
    if (enabled && action) {
        QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
    }
}
} // namespace

ChatComposer::ChatComposer(AttachmentThumbnails& thumbnails, QWidget* parent)
    : QWidget(parent)
    , thumbnails_(thumbnails) {
    setObjectName(QStringLiteral("chat-composer"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(composerMargin, composerRowGap, composerMargin, composerRowGap);
    column_->setSpacing(composerRowGap);

    stripRow_ = new QWidget(this);
    auto* stripColumn = new QVBoxLayout(stripRow_);
    stripColumn->setContentsMargins(0, 0, 0, 0);
    stripColumn->setSpacing(4);
    auto* stripLine = new QHBoxLayout;
    stripLine->setSpacing(composerRowGap);
    stripScroll_ = new QScrollArea(stripRow_);
    stripScroll_->setFrameShape(QFrame::NoFrame);
    stripScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The strip keeps its own width, so a long row of tiles runs past the viewport and scrolls
    // instead of being squeezed.
    stripScroll_->setWidgetResizable(false);
    // Lets the composer's own ground show where the tiles don't reach.
    stripScroll_->viewport()->setAutoFillBackground(false);
    stripScroll_->setMaximumHeight(stripMaxHeight);
    stripLine->addWidget(stripScroll_, 1);
    stripAttach_ = makeAttachButton(stripLine, stripSpinner_, stripRow_);
    stripColumn->addLayout(stripLine);
    notice_ =
        new WrappedText(QStringLiteral("i18n.attachment_send_notice"), IosStyle::section::footer,
                        &IosPalette::secondary, 0, false, stripRow_);
    stripColumn->addWidget(notice_);
    // Room for the notice below the tiles: 40 more than the scroll area's limit, 4 of it the
    // column's spacing.
    stripRow_->setMaximumHeight(stripMaxHeight + 40);
    stripRow_->hide();
    column_->addWidget(stripRow_);

    auto* input = new QHBoxLayout;
    input->setSpacing(composerRowGap);
    mode_ = new ComposerButton(KitIcons::Glyph::microphone, &IosPalette::blue, std::nullopt, this);
    mode_->setObjectName(QStringLiteral("composer-mode"));
    mode_->setFixedSize(buttonSide, buttonSide);
    // The row is aligned to the bottom, so the buttons stay level with the last line when the
    // field grows taller.
    input->addWidget(mode_, 0, Qt::AlignBottom);
    field_ = new ComposerTextField(this);
    input->addWidget(field_, 1, Qt::AlignBottom);
    holdToTalk_ = new HoldToTalkArea(this);
    holdToTalk_->hide();
    // Has the same stretch as the text field because it takes the field's place in voice mode.
    input->addWidget(holdToTalk_, 1, Qt::AlignBottom);
    send_ = new ComposerButton(QStringLiteral("i18n.send"), &IosPalette::blue, this);
    send_->setObjectName(QStringLiteral("composer-send"));
    send_->setAccessibleName(T(QStringLiteral("i18n.send")));
    input->addWidget(send_, 0, Qt::AlignBottom);
    stop_ = new ComposerButton(KitIcons::Glyph::stop, &IosPalette::onAccent,
                               &IosPalette::destructive, this);
    stop_->setObjectName(QStringLiteral("composer-stop"));
    stop_->setFixedSize(buttonSide, buttonSide);
    stop_->setAccessibleName(T(QStringLiteral("i18n.stop_generation")));
    input->addWidget(stop_, 0, Qt::AlignBottom);
    attach_ = makeAttachButton(input, attachSpinner_, this);
    attach_->setObjectName(QStringLiteral("composer-attach"));
    column_->addLayout(input);

    // The desktop app passes an empty function. Elsewhere the callback reads enablement_ and
    // fields_ when it is called, so it is set once and still follows later setFields calls.
    field_->setSubmitOnReturn(platform::isDesktopApp() ? std::function<void()>() : [this] {
        if (enablement_.send && fields_.onSend) {
            fields_.onSend();
        }
    });
    // Puts the finished controls into a defined state before the owner sends its first fields. It
    // must stay last, as it touches the controls created above.
    setFields({});
}

void ChatComposer::setFields(ChatComposerFields fields) {
    // Compared before fields_ is overwritten. Callbacks have no equality, so only whether removal
    // is offered counts. Without tiles the answer is always true, which costs little as an empty
    // list returns early from buildStrip.
    const bool stripChanged = fields.attachments != fields_.attachments ||
                              bool(fields.onRemoveAttachment) != bool(fields_.onRemoveAttachment) ||
                              fields.otherBusy != fields_.otherBusy ||
                              fields.attaching != fields_.attaching || tiles_ == nullptr;
    fields_ = std::move(fields);
    // Derived before the strip and the controls are updated, since both read it.
    enablement_ = composerEnablement({.enabled = fields_.enabled,
                                      .otherBusy = fields_.otherBusy,
                                      .busy = fields_.busy,
                                      .recording = fields_.recording,
                                      .transcribing = fields_.transcribing,
                                      .attaching = fields_.attaching});
    if (fields_.controller != document_) {
        if (document_ != nullptr) {
            // Drops the connections from the old document to this composer only; otherwise edits
            // to a draft no longer shown would still switch the right-hand control.
            disconnect(document_, nullptr, this, nullptr);
        }
        document_ = fields_.controller;
        if (document_ != nullptr) {
            field_->showDocument(document_);
            // The first character typed or the last one deleted can change the right-hand control
            // without a setFields call.
            connect(document_, &QTextDocument::contentsChanged, this, [this] { showRightForm(); });
        }
    }
    if (fields_.focusNode != focus_) {
        if (focus_ != nullptr) {
            disconnect(focus_, nullptr, this, nullptr);
        }
        focus_ = fields_.focusNode;
        if (focus_ != nullptr) {
            connect(focus_, &ComposerFocus::requested, this,
                    [this] { field_->setFocus(Qt::OtherFocusReason); });
        }
    }
    // The composer takes over the hints widget: adding it to the column makes it a child, and
    // passing another one, or null, deletes it. The owner must not use a replaced widget again.
    if (fields_.hints != hints_) {
        if (hints_ != nullptr) {
            hints_->deleteLater();
        }
        hints_ = fields_.hints;
        if (hints_ != nullptr) {
            column_->addWidget(hints_);
        }
    }
    if (stripChanged) {
        buildStrip();
    }
    applyControls();
}

// Replaces the whole strip with tiles for the current attachments. With none, the row is hidden,
// along with its notice and its own attach button, and tiles_ stays null.
void ChatComposer::buildStrip() {
    if (tiles_ != nullptr) {
        // Released later: a tile's own remove button may be what rebuilds the strip, and its
        // click is still under way.
        stripScroll_->takeWidget();
        tiles_->deleteLater();
        tiles_ = nullptr;
    }
    stripRow_->setVisible(!fields_.attachments.isEmpty());
    if (fields_.attachments.isEmpty()) {
        return;
    }
    ++stripBuilds_;
    std::function<void(const ChatAttachment&)> remove;
    // Left empty while removal isn't allowed, so the tiles are built without remove buttons.
    if (enablement_.remove && fields_.onRemoveAttachment) {
        remove = fields_.onRemoveAttachment;
    }
    // Created without a parent because setWidget below takes ownership. The old strip had to be
    // taken out first, as setWidget deletes at once the widget it replaces.
    tiles_ = new ChatAttachments(fields_.attachments, std::move(remove), thumbnails_,
                                 ChatAttachments::Arrangement::row);
    tiles_->adjustSize();
    stripScroll_->setWidget(tiles_);
    // Adds the scroll bar's height so that the bar, when it appears, has room below the tiles, up
    // to the strip's limit.
    stripScroll_->setFixedHeight(
        qMin(stripMaxHeight, tiles_->sizeHint().height() +
                                 stripScroll_->horizontalScrollBar()->sizeHint().height()));
}

// Carries the stored fields and enablement over to the controls. It changes neither, so it can run
// again at no risk of drift.
void ChatComposer::applyControls() {
    // The strip's remove buttons follow the enablement without a rebuild of the tiles' images.
    mode_->setGlyph(fields_.voiceMode ? KitIcons::Glyph::keyboard : KitIcons::Glyph::microphone);
    mode_->setRole(fields_.transcribing ? &IosPalette::secondary : &IosPalette::blue);
    mode_->setAccessibleName(T(fields_.voiceMode ? QStringLiteral("i18n.switch_to_text_input")
                                                 : QStringLiteral("i18n.switch_to_voice_input")));
    setClicked(mode_, enablement_.modeButton, fields_.onToggleVoiceMode);

    field_->setVisible(!fields_.voiceMode);
    // Read-only rather than disabled: a disabled field hands the keyboard focus on, and the
    // next keys would land on whatever took it.
    field_->setReadOnly(!enablement_.textField);
    field_->setPlaceholderKey(
        composerPlaceholderKey(fields_.hasProviders, platform::isDesktopApp()));
    holdToTalk_->setVisible(fields_.voiceMode);
    holdToTalk_->setState(fields_.transcribing, fields_.voicePressed, enablement_.voicePress,
                          enablement_.voiceFollow);
    holdToTalk_->setCallbacks(
        {fields_.onVoiceDown, fields_.onVoiceMove, fields_.onVoiceUp, fields_.onVoiceCancel});

    setClicked(send_, enablement_.send, fields_.onSend);
    // Always allowed, so it depends only on whether onStop is given; showRightForm decides whether
    // the button is seen.
    setClicked(stop_, true, fields_.onStop);
    setClicked(attach_, enablement_.attach, fields_.onPickAttachment);
    setClicked(stripAttach_, enablement_.attach, fields_.onPickAttachment);
    // The strip has its own button and spinner, of which exactly one is visible within the row.
    stripAttach_->setVisible(!fields_.attaching);
    stripSpinner_->setVisible(fields_.attaching);
    // The input row's attach button belongs to the right-hand form.
    showRightForm();
}

// Derived anew at each call, never stored, because the document can change between two setFields
// calls. No document counts as no text.
ComposerRightForm ChatComposer::rightForm() const {
    const bool hasText = document_ != nullptr && composerHasText(*document_);
    return composerRightForm(fields_.busy, fields_.voiceMode, hasText, fields_.attachments.size());
}

void ChatComposer::showRightForm() {
    const ComposerRightForm form = rightForm();
    const bool attachHere = form == ComposerRightForm::attach;
    // The form has one value, so at most one entry is true. If it is attach during an import,
    // stop, send and the attach button are false and only the spinner is shown.
    const std::pair<QWidget*, bool> shown[] = {
        {stop_, form == ComposerRightForm::stop},
        {send_, form == ComposerRightForm::send},
        {attach_, attachHere && !fields_.attaching},
        {attachSpinner_, attachHere && fields_.attaching},
    };
    // Hidden first: showing a widget lays its parents out at once, and with the old form still
    // there the text field would wrap a long draft for a width it never keeps.
    for (const auto& [widget, visible] : shown) {
        if (!visible) {
            widget->hide();
        }
    }
    for (const auto& [widget, visible] : shown) {
        if (visible) {
            widget->show();
        }
    }
}

void ChatComposer::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::chatChrome);
}
