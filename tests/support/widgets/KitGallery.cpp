/*
 * Lays out one long scrolling page of samples from the interface kit, and opens on request the
 * popups that have no place in a page. The constructor builds the page once, from top to bottom,
 * with the small widgets and helpers of the unnamed namespace as contents. The methods that open
 * something do not depend on one another and can be called in any order afterwards. The alert, the
 * action list and the snack bar go through host_, which the key help sections also use. Answers to
 * the popups are dropped.
 */
#include "support/widgets/KitGallery.h"

#include "agent/widgets/ProgressRow.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSegmented.h"
#include "ui/KitIcons.h"
#include "voice/widgets/SpeechPlaybackIndicator.h"
#include "voice/widgets/VoiceRecordingOverlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A 30 x 30 tile with a white glyph, as settings rows show before their titles.
class IconTile final : public QWidget {
public:
    IconTile(KitIcons::Glyph glyph, QColor colour)
        : glyph_(glyph)
        , colour_(colour) {
        setFixedSize(30, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A default QColor is invalid and stands for the palette's blue, as for the gear and
        // microphone tiles. The blue is looked up at each paint, so it follows a change of look.
        painter.setBrush(colour_.isValid() ? colour_ : IosColors::current().blue);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        // The glyph is centred: 6 + 18 + 6 = 30. The pixel ratio is passed so that the pixmap
        // stays sharp on dense screens.
        painter.drawPixmap(QRect(6, 6, 18, 18), KitIcons::tinted(KitIcons::icon(glyph_), 18,
                                                                 Qt::white, devicePixelRatioF()));
    }

private:
    KitIcons::Glyph glyph_;
    QColor colour_;
};

// The text of a sample bubble. Its size is settled once in the constructor, while its colour
// depends on the side of the chat and can be read again later.
class BubbleText final : public QLabel {
public:
    BubbleText(const QString& text, bool user)
        : QLabel(text)
        , user_(user) {
        setWordWrap(true);
        // A fixed text width keeps the wrapped height exact inside the aligned bubble.
        setFixedWidth(user ? 300 : 380);
        QFont f = font();
        f.setPixelSize(15);
        setFont(f);
        // This has to follow the wrapping, the width and the font, because heightForWidth depends
        // on all three. Measured before the font is set, the height would fit the wrong text size.
        setFixedHeight(heightForWidth(width()));
        refresh();
    }

protected:
    void changeEvent(QEvent* event) override {
        // LanguageChange is the event that makes the label read its colours again. Setting a
        // palette sends a PaletteChange through this same method, and the test for one type keeps
        // that from starting another refresh.
        if (event->type() == QEvent::LanguageChange) {
            refresh();
        }
        QLabel::changeEvent(event);
    }

private:
    void refresh() {
        // Starting from the label's present palette leaves its other roles as they are.
        QPalette p = palette();
        p.setColor(QPalette::WindowText,
                   user_ ? IosColors::current().userBubbleText : IosColors::current().label);
        setPalette(p);
    }
    bool user_;
};

// The rounded surface the gallery's modal content sits on.
class ModalCard final : public QWidget {
public:
    // The class is local to this file, so the object name is how code elsewhere can find the card.
    ModalCard() { setObjectName(QStringLiteral("gallery-modal-card")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(IosColors::current().background);
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

// Waits for a popup's answer and drops it.
QCoro::Task<> answerIgnored(QCoro::Task<std::optional<int>> showing) {
    // The task is taken by value, so it lives in this coroutine's frame until the popup is
    // answered. A reference to the caller's temporary would dangle once the wait begins.
    co_await std::move(showing);
}

// The read-aloud indicator in its three states and the hold-to-talk overlay's glyphs.
QWidget* voiceFaces() {
    auto* faces = new QWidget;
    auto* line = new QHBoxLayout(faces);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(16);
    for (const SpeechPlaybackState state :
         {SpeechPlaybackState::idle, SpeechPlaybackState::loading, SpeechPlaybackState::playing})
        line->addWidget(new SpeechPlaybackIndicator(state));
    // The elements must all be pairs of one type, or the type of the braced list could not be
    // deduced. The microphone therefore carries an empty QColor, which the tile turns into blue.
    for (const auto& [glyph, colour] : {std::pair{KitIcons::Glyph::microphone, QColor()},
                                        std::pair{KitIcons::Glyph::close, QColor(0xFF3B30)},
                                        std::pair{KitIcons::Glyph::textAlign, QColor(0x34C759)}})
        line->addWidget(new IconTile(glyph, colour));
    // The stretch takes the spare width, so the faces stay together on the left.
    line->addStretch();
    return faces;
}

// The agent's step lines, one per status icon, and one with the spinner.
QWidget* agentStepRows() {
    auto* steps = new QWidget;
    auto* stepColumn = new QVBoxLayout(steps);
    stepColumn->setContentsMargins(0, 22, 0, 0);
    stepColumn->setSpacing(6);
    // The last two entries share the waiting icon and differ in running, which is what sets the
    // spinner line apart.
    const struct {
        AgentStepIcon icon;
        bool running;
        bool failed;
        const char* title;
    } lines[] = {
        {AgentStepIcon::completed, false, false, "Search the web · Completed"},
        {AgentStepIcon::failed, false, true, "Read web page · Failed"},
        {AgentStepIcon::interrupted, false, false, "Save file · Interrupted"},
        {AgentStepIcon::skipped, false, false, "Search project · Skipped"},
        {AgentStepIcon::waiting, false, false, "Read project document · Waiting"},
        {AgentStepIcon::waiting, true, false, "Round 2: Waiting for the model…"},
    };
    for (const auto& line : lines) {
        // The running line gets no detail text and the others share one, so both forms of the row
        // appear. The titles hold characters outside ASCII and are read as UTF-8.
        stepColumn->addWidget(new ProgressRow(
            {line.running, line.failed, line.icon, QString::fromUtf8(line.title),
             line.running ? std::nullopt
                          : std::optional(QStringLiteral("tide tables · 4 found"))}));
    }
    return steps;
}

QWidget* trailingValue(const QString& text) {
    // The colour is named by a member of the palette and not by a value, so the label is not tied
    // to the look in use when it was made.
    auto* label = new ElidedText(text, IosStyle::row::subtitle, &IosPalette::secondary);
    // The fixed policy holds the label at its size hint, which leaves the rest of the row to the
    // title.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace

// Widgets are made with plain new and no parent. The Qt layouts and the scroll area give a parent
// to what they take in, and that parent deletes it.
KitGallery::KitGallery(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kit-gallery"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* more = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::more), [this] { openMenu(); }, QStringLiteral("More"));
    // Kept because openMenu passes this button to the popup menu as its anchor.
    more_ = more;
    IosAppBarOptions bar;
    bar.title = QStringLiteral("Kit gallery");
    bar.leading = new IosNavButton(KitIcons::icon(KitIcons::Glyph::back), [] {});
    bar.actions = {new IosNavButton(KitIcons::icon(KitIcons::Glyph::plus), nullptr), more};
    page->addWidget(iosAppBar(std::move(bar)));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, so long texts wrap or are cut there. Otherwise
    // it would stay at its own size.
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 0, 20, 24);
    column->setSpacing(0);

    auto* general = new IosSection(QStringLiteral("General"));
    // The named fields must come in the order in which the options struct declares them. Fields
    // left out keep their defaults, which is how the rows show different mixes of subtitle,
    // trailing value and chevron.
    general->addChild(new IosRow({.title = QStringLiteral("Model services"),
                                  .subtitle = QStringLiteral("3 services configured"),
                                  .leading = new IconTile(KitIcons::Glyph::gear, QColor()),
                                  .onTap = [] {},
                                  .chevron = true}));
    general->addChild(new IosRow({.title = QStringLiteral("Language"),
                                  .leading = new IconTile(KitIcons::Glyph::edit, QColor(0xFF9500)),
                                  .trailing = trailingValue(QStringLiteral("English")),
                                  .onTap = [] {},
                                  .chevron = true}));
    // The length of this title is the point of the row: with a shorter one that fits, no ellipsis
    // would show.
    general->addChild(new IosRow(
        {.title = QStringLiteral("A very long row title that does not fit and is cut with an "
                                 "ellipsis at the end of the line"),
         .leading = new IconTile(KitIcons::Glyph::pin, QColor(0x34C759))}));
    column->addWidget(general);

    auto* danger =
        new IosSection(QStringLiteral("Data"), QStringLiteral("Clearing removes every chat, "
                                                              "service and stored file from this "
                                                              "device. It cannot be undone."));
    danger->addChild(
        new IosRow({.title = QStringLiteral("Stored files"), .onTap = [] {}, .chevron = true}));
    column->addWidget(danger);

    column->addWidget(new IosSection(QStringLiteral("Empty section"),
                                     QStringLiteral("A section without rows keeps its box.")));

    // After the empty section, which the gallery's tests find as the first box without rows.
    auto* voice = new IosSection(QStringLiteral("Voice"));
    voice->addChild(voiceFaces());
    column->addWidget(voice);

    auto* buttons = new QWidget;
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 22, 0, 0);
    buttonColumn->setSpacing(10);
    buttonColumn->addWidget(new IosPrimaryButton(QStringLiteral("Save"), [] {}));
    // The null handler is what asks for the disabled look. The empty lambda of the button before
    // it keeps that one enabled, though a press does nothing.
    buttonColumn->addWidget(new IosPrimaryButton(QStringLiteral("Save (disabled)"), nullptr));
    column->addWidget(buttons);

    auto* chat = new QWidget;
    auto* chatColumn = new QVBoxLayout(chat);
    chatColumn->setContentsMargins(0, 22, 0, 0);
    chatColumn->setSpacing(12);
    // The side is given twice, to the bubble and to its text, and the two must agree. Otherwise
    // the text would take the colour meant for the other side.
    auto* user = new IosChatBubble(
        true,
        new BubbleText(QStringLiteral("How long does light take to reach us from the Sun?"), true));
    auto* assistant = new IosChatBubble(
        false, new BubbleText(QStringLiteral("About 8 minutes and 20 seconds: the Sun is roughly "
                                             "150 million kilometres away."),
                              false));
    // The alignment also keeps each bubble at its own width; without it the layout would stretch
    // the bubble across the column.
    chatColumn->addWidget(user, 0, Qt::AlignRight);
    chatColumn->addWidget(assistant, 0, Qt::AlignLeft);
    column->addWidget(chat);
    column->addWidget(agentStepRows());

    auto* form = new IosSection(QStringLiteral("Form"));
    auto* fields = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(16, 12, 16, 14);
    fieldColumn->setSpacing(12);
    fieldColumn->addWidget(new IosTextField({.label = QStringLiteral("Base URL"),
                                             .placeholder = QStringLiteral("https://"),
                                             .url = true}));
    auto* secret = new IosTextField(
        {.label = QStringLiteral("API key"),
         .secret = true,
         .beforeEye = new IosNavButton(KitIcons::icon(KitIcons::Glyph::qrCode), [] {})});
    // The field is filled because an empty one would look the same whether or not it hides its
    // text.
    secret->setText(QStringLiteral("sk-gallery-key"));
    fieldColumn->addWidget(secret);
    auto* area = new IosTextArea(
        {.placeholder = QStringLiteral("{ \"name\": ... }"), .lines = 3, .monospace = true});
    area->setText(QStringLiteral("{\n  \"name\": \"Gallery\"\n}"));
    fieldColumn->addWidget(area);
    fieldColumn->addWidget(new IosSegmentedControl(
        {QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}, 1));
    form->addChild(fields);
    column->addWidget(form);

    const ApiKeyHelpLinks links{host_, clipboard_};
    // The two sections show both cases: one with the address of a console and, after it, one with
    // none.
    column->addWidget(apiKeyHelpSection(links, QStringLiteral("text"),
                                        apiKeyHelp::consoleUrl(QStringLiteral("deepseek")), true));
    column->addWidget(apiKeyHelpSection(links, QStringLiteral("voice"), std::nullopt, false));
    // In a window taller than the contents the stretch takes the spare height, so the samples are
    // not spread apart.
    column->addStretch();

    // The body is handed over once it has its layout and contents, as QScrollArea requires for the
    // widget to be visible. From here on the scroll area owns it.
    scroll->setWidget(body);
    page->addWidget(scroll, 1);
}

void KitGallery::paintEvent(QPaintEvent*) {
    // The colour is named by its role and resolved while painting, so a change of look needs only
    // a repaint.
    fillWithRole(this, &IosPalette::background);
}

void KitGallery::openMenu() {
    // The type parameter is the type of the entries' first fields, so a choice comes back as text
    // such as "pin". The callback takes an optional, since a menu can close without a choice.
    showDesktopPopupMenu<QString>(
        {
            {QStringLiteral("pin"), QStringLiteral("Pin"), KitIcons::icon(KitIcons::Glyph::pin)},
            {QStringLiteral("rename"), QStringLiteral("Rename"),
             KitIcons::icon(KitIcons::Glyph::edit)},
            {QStringLiteral("share"), QStringLiteral("Share"),
             KitIcons::icon(KitIcons::Glyph::share)},
            {QStringLiteral("delete"), QStringLiteral("Delete"),
             KitIcons::icon(KitIcons::Glyph::trash), true},
        },
        more_, this, [](std::optional<QString>) {});
}

void KitGallery::openModal() {
    // The card is built inside the lambda, so each opening gets a new one and nothing is carried
    // over from the last.
    showAppModalPopup<bool>(
        this,
        [] {
            auto* card = new ModalCard;
            auto* column = new QVBoxLayout(card);
            column->setContentsMargins(20, 20, 20, 20);
            auto* section = new IosSection(QStringLiteral("Modal popup"));
            section->addChild(new IosRow({.title = QStringLiteral("Centred, at most 560 wide")}));
            column->addWidget(section);
            column->addSpacing(16);
            // The button is inside the card, so the captured pointer is valid whenever it is
            // pressed. The value passed must be a bool, the type this popup was opened for.
            column->addWidget(new IosPrimaryButton(QStringLiteral("Done"),
                                                   [card] { appRoutes::closeWith(card, true); }));
            // 480 stays below the limit of 560 that the row's text gives, so the minimum does not
            // work against it.
            card->setMinimumWidth(480);
            return card;
        },
        this, [](std::optional<bool>) {});
}

void KitGallery::openAlert() {
    // The address is dereferenced without a test, so the entry named here must be one that has a
    // console address.
    HostAlert alert{HostText::plain(QStringLiteral("Could not open a browser")),
                    HostText::plain(*apiKeyHelp::consoleUrl(QStringLiteral("deepseek"))),
                    true,
                    {{HostText::plain(QStringLiteral("Copy address"))},
                     {HostText::plain(QStringLiteral("OK"))}}};
    // The alert is captured by value because the launched task can still be waiting after this
    // method has returned, when a reference to the local would dangle.
    launch(logUi, "gallery alert", [this, alert] { return answerIgnored(host_.showAlert(alert)); });
}

void KitGallery::openActionList() {
    HostActionList list{HostText::plain(QStringLiteral("Chat")),
                        {{HostText::plain(QStringLiteral("Rename"))},
                         {HostText::plain(QStringLiteral("Move to project"))},
                         {HostText::plain(QStringLiteral("Delete")), true}},
                        HostText::plain(QStringLiteral("Cancel"))};
    // The list is copied into the lambda for the same reason as the alert. Both calls answer with
    // an optional int, so one answerIgnored serves them.
    launch(logUi, "gallery action list",
           [this, list] { return answerIgnored(host_.showActionList(list)); });
}

void KitGallery::showSnackBar() {
    // The call returns nothing to wait for, so it needs no launch.
    host_.showSnackBar(HostText::plain(QStringLiteral("Address copied")));
}

VoiceRecordingOverlay* KitGallery::showRecordingOverlay(const VoiceOverlayValues& values,
                                                        Clock& clock, TimerSource& timers) {
    // The parent is the top-level window and not the gallery, so the overlay is not clipped to the
    // gallery's area, and the window deletes it. The caller gets a pointer to use, not to own, and
    // controls the time through the clock and timers it passes in.
    auto* overlay = new VoiceRecordingOverlay(values, window(), clock, timers);
    // Needed because a child added to a window that is already visible stays hidden until it is
    // shown.
    overlay->show();
    return overlay;
}
