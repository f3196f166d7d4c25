// Every size, radius and font weight of the kit, in one place, so that the look is changed
// here and nowhere else. Lengths are logical pixels.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace IosStyle {

struct TextStyle {
    int pixelSize;
    QFont::Weight weight = QFont::Normal;
    qreal letterSpacing = 0; // absolute, in pixels
};

// A font of the application's family with the given style.
QFont font(const TextStyle& style);

namespace section {
inline constexpr TextStyle header{13, QFont::Medium};
inline constexpr TextStyle footer{12};
inline constexpr qreal footerLineHeight = 1.35;
inline constexpr int radius = 12;
inline constexpr qreal separatorThickness = 0.5;
inline constexpr int separatorIndent = 54;
inline constexpr int spacingAbove = 22; // gap to the section above
inline constexpr int headerGap = 7;     // between header and box
inline constexpr int footerGap = 7;     // between box and footer
inline constexpr int textInset = 16;    // header and footer line up with the rows' text
} // namespace section

namespace row {
inline constexpr int minHeight = 58;
inline constexpr int leadingBox = 30;
inline constexpr int leadingGap = 11;
inline constexpr int horizontalPadding = 16;
inline constexpr int verticalPadding = 8;
inline constexpr TextStyle title{16};
inline constexpr TextStyle subtitle{13};
inline constexpr int subtitleGap = 3;
inline constexpr int trailingGap = 8;
inline constexpr int chevronSize = 15;
} // namespace row

namespace navButton {
inline constexpr int minSize = 44;
inline constexpr int iconSize = 23;
} // namespace navButton

namespace primaryButton {
inline constexpr int height = 50;
inline constexpr int radius = 12;
inline constexpr TextStyle label{16, QFont::DemiBold};
} // namespace primaryButton

namespace bubble {
inline constexpr int radius = 6;
inline constexpr int tailSquare = 8;
inline constexpr int tailTop = 16;     // from the bubble's top to the tail square's top
inline constexpr int tailOverhang = 3; // how far the tail sticks out of the bubble
inline constexpr int paddingH = 12;
inline constexpr int paddingV = 9;
} // namespace bubble

namespace appBar {
inline constexpr int desktopHeight = 64;
inline constexpr int phoneHeight = 54;
inline constexpr int desktopLeadingWidth = 56;
inline constexpr int phoneLeadingWidth = 90;
inline constexpr TextStyle desktopTitle{21, QFont::DemiBold};
inline constexpr TextStyle phoneTitle{17, QFont::DemiBold};
inline constexpr qreal borderThickness = 0.5;
inline constexpr int titleInset = 16;
} // namespace appBar

namespace providerBadge {
inline constexpr qreal radiusRatio = 0.24;
inline constexpr qreal insetRatio = 0.14;
inline constexpr qreal letterRatio = 0.55;
inline constexpr qreal borderThickness = 0.5;
inline constexpr QRgb moonshotBackground = 0x161B2B;
inline constexpr QRgb presetBackgroundDark = 0x1C1C1E;
inline constexpr QRgb presetBackgroundLight = 0xFFFFFF;
inline constexpr QRgb borderDark = 0x3A3A3C;
inline constexpr QRgb borderLight = 0xD1D1D6;
inline constexpr QRgb letterDark = 0x000000;
inline constexpr QRgb letterLight = 0xFFFFFF;
} // namespace providerBadge

namespace chatWelcome {
inline constexpr int iconSize = 76;
inline constexpr int iconRadius = 22;
inline constexpr TextStyle title{28, QFont::Bold};
inline constexpr TextStyle intro{15};
inline constexpr int buttonWidth = 225;
inline constexpr int iconGap = 18;
inline constexpr int titleGap = 8;
inline constexpr int buttonGap = 28;
inline constexpr int sideMargin = 32;
} // namespace chatWelcome

namespace errorCard {
inline constexpr TextStyle message{13};
inline constexpr TextStyle button{13, QFont::DemiBold};
inline constexpr int radius = 12;
inline constexpr int paddingH = 14;
inline constexpr int paddingV = 10;
inline constexpr int buttonsGap = 6; // between the text and the buttons
inline constexpr int buttonGapH = 16;
inline constexpr int buttonGapV = 4;
inline constexpr int buttonHeight = 30;
} // namespace errorCard

namespace featureHints {
inline constexpr int iconSize = 12;
inline constexpr int iconGap = 4;
inline constexpr TextStyle label{11};
inline constexpr int hintGap = 12;
inline constexpr int lineGap = 4;
} // namespace featureHints

namespace chatTitle {
inline constexpr TextStyle title{17, QFont::DemiBold};
inline constexpr int badgeSize = 23;
inline constexpr int badgeGap = 7;
inline constexpr int chevronGap = 6;
inline constexpr int chevronSize = 14;
inline constexpr qreal maxWidthRatio = 0.62; // of the chat page's width
inline constexpr int minTapSize = 44;
} // namespace chatTitle

namespace modelCatalog {
inline constexpr int maxRows = 100;
inline constexpr int rowHeight = 44;
inline constexpr int groupRowHeight = 56;
inline constexpr int headerHeight = 34;
inline constexpr int noteHeight = 30;
inline constexpr int indent = 20; // ids under an open group
inline constexpr int iconSize = 20;
inline constexpr TextStyle id{15};
inline constexpr TextStyle group{16};
inline constexpr TextStyle count{12};
inline constexpr TextStyle note{12};
} // namespace modelCatalog

namespace modelPage {
inline constexpr int margin = 16;
inline constexpr int fieldHeight = 40;
inline constexpr TextStyle line{13};
inline constexpr int iconSize = 20;
} // namespace modelPage

namespace settingsPage {
inline constexpr int margin = 16;
inline constexpr int rowIconSize = 22;
inline constexpr int moreButtonSize = 32;
inline constexpr TextStyle line{15};
inline constexpr int lineHeight = 50; // the one-line text inside an empty section
inline constexpr TextStyle hint{13};
inline constexpr int hintGap = 16;
inline constexpr TextStyle value{15};
inline constexpr int valueMaxWidth = 260; // a row's value beside its title
inline constexpr int fieldGap = 12;
inline constexpr int promptLines = 11;
} // namespace settingsPage

namespace detailFrame {
inline constexpr int maxWidth = 920;
} // namespace detailFrame

namespace desktopChat {
inline constexpr int sidebarMinWindow = 900; // the narrowest window that shows the sidebar
inline constexpr int sidebarWidth = 280;
inline constexpr int sidebarColourMs = 200;
inline constexpr int dividerWidth = 1;
inline constexpr qreal dividerThickness = 0.5;
inline constexpr QRgb dividerDark = 0x424242;
inline constexpr QRgb dividerLight = 0xE0E0E0;
} // namespace desktopChat

namespace modal {
inline constexpr QRgb barrier = 0x8A000000;
inline constexpr int maxWidth = 560;
inline constexpr int verticalMargin = 48; // the popup is at most the height minus this
} // namespace modal

namespace alert {
inline constexpr int width = 300;
inline constexpr int radius = 14;
inline constexpr int padding = 20;
inline constexpr TextStyle title{17, QFont::DemiBold};
inline constexpr TextStyle text{14};
inline constexpr int textGap = 6;
inline constexpr int actionHeight = 46;
inline constexpr TextStyle action{16};
inline constexpr TextStyle preferredAction{16, QFont::DemiBold};
inline constexpr qreal separatorThickness = 0.5;
} // namespace alert

namespace actionList {
inline constexpr int radius = 14;
inline constexpr int margin = 10; // around the two groups, and between them
inline constexpr int entryHeight = 54;
inline constexpr TextStyle title{13, QFont::Medium};
inline constexpr int titleHeight = 44;
inline constexpr TextStyle entry{17};
inline constexpr TextStyle cancel{17, QFont::DemiBold};
inline constexpr int desktopWidth = 360;
} // namespace actionList

namespace snackBar {
inline constexpr int durationMs = 2000;
inline constexpr int radius = 10;
inline constexpr int paddingH = 18;
inline constexpr int paddingV = 12;
inline constexpr int maxWidth = 420;
inline constexpr int bottomMargin = 48;
inline constexpr TextStyle text{14};
inline constexpr QRgb darkFill = 0xF2E5E5EA;  // the light tile on a dark page
inline constexpr QRgb lightFill = 0xF2323236; // the dark tile on a light page
} // namespace snackBar

namespace field {
inline constexpr TextStyle label{13};
inline constexpr int labelGap = 6;
inline constexpr TextStyle input{16};
inline constexpr int height = 44;
inline constexpr int radius = 10;
inline constexpr int paddingH = 12;
inline constexpr int paddingV = 10;
inline constexpr int buttonSize = 32; // the eye and the button before it
inline constexpr int iconSize = 20;
inline constexpr qreal borderThickness = 1;
} // namespace field

namespace segmented {
inline constexpr int height = 34;
inline constexpr int radius = 9;
inline constexpr int inset = 2; // between the track and the selected segment
inline constexpr TextStyle label{14, QFont::Medium};
inline constexpr int paddingH = 14;
} // namespace segmented

namespace iosSwitch {
inline constexpr int width = 51;
inline constexpr int height = 31;
inline constexpr int knobInset = 2;
inline constexpr qreal disabledOpacity = 0.45;
} // namespace iosSwitch

namespace checkMark {
inline constexpr int size = 20;
} // namespace checkMark

namespace qrScanner {
inline constexpr int frameSize = 240;
inline constexpr int frameBorder = 2;
inline constexpr int frameRadius = 16;
inline constexpr int areaRadius = 16;
inline constexpr int margin = 16;
inline constexpr TextStyle hint{13};
inline constexpr TextStyle status{15, QFont::Medium};
} // namespace qrScanner

namespace providerEditor {
inline constexpr int pageMargin = 20;   // left and right of the scrolling content
inline constexpr int switchGap = 16;    // above and below the mode switch
inline constexpr int fieldPadding = 16; // around the fields inside a section's box
inline constexpr int fieldGap = 12;
inline constexpr int jsonLines = 14;
inline constexpr int buttonMargin = 16; // around the save button
} // namespace providerEditor

namespace popupMenu {
inline constexpr int width = 224;
inline constexpr int entryHeight = 40;
inline constexpr int listPadding = 4; // above and below the entries
inline constexpr int windowMargin = 8;
inline constexpr int anchorGap = 6;
inline constexpr int radius = 10;
inline constexpr qreal borderThickness = 0.5;
inline constexpr int shadowBlur = 20;
inline constexpr int shadowOffsetY = 6;
inline constexpr QRgb shadow = 0x33000000; // black at 20 %
inline constexpr int iconSize = 18;
inline constexpr int iconGap = 10;
inline constexpr int entryPaddingH = 14;
inline constexpr TextStyle label{14};
} // namespace popupMenu

namespace launch {
inline constexpr int iconSize = 96;
inline constexpr int iconRadius = 24;
inline constexpr int iconGap = 24;
inline constexpr TextStyle name{28, QFont::DemiBold, -0.7};
inline constexpr QRgb nameDark = 0xF5F5F7;
inline constexpr QRgb nameLight = 0x1C1C1E;
inline constexpr int nameGap = 8;
inline constexpr TextStyle tagline{14};
inline constexpr QRgb taglineDark = 0xAEAEB2;
inline constexpr QRgb taglineLight = 0x8E8E93;
inline constexpr int indicatorGap = 28;
inline constexpr int indicatorSize = 20;
inline constexpr int entranceMs = 650;
inline constexpr int blockDrop = 8;
inline constexpr qreal iconStartScale = 0.9;
} // namespace launch

namespace gate {
inline constexpr int minimumMs = 900;
inline constexpr int fadeMs = 240;
inline constexpr int frameMs = 16; // the animation tick
} // namespace gate

namespace topicList {
inline constexpr int desktopHeaderHeight = 64;
inline constexpr int phoneHeaderHeight = 56;
inline constexpr TextStyle title{20, QFont::DemiBold};
inline constexpr TextStyle filter{13, QFont::DemiBold};
inline constexpr TextStyle rowTitle{15};
inline constexpr TextStyle rowSubtitle{12};
inline constexpr TextStyle emptyLine{15};
inline constexpr int rowHeight = 58;
inline constexpr int iconSize = 30;
inline constexpr int badgeSize = 16;
inline constexpr int moreSize = 32;
inline constexpr int margin = 12;
inline constexpr int emptyIconSize = 48;
inline constexpr int spinnerSize = 24;
} // namespace topicList

namespace projectPage {
inline constexpr int margin = 16;
inline constexpr int instructionLines = 3;
inline constexpr int noteLines = 12;
inline constexpr int spinnerSize = 28;
inline constexpr TextStyle line{13};
inline constexpr TextStyle document{15};
inline constexpr TextStyle barAction{16, QFont::DemiBold};
inline constexpr int barActionHeight = 44;
} // namespace projectPage

namespace agentResult {
inline constexpr TextStyle button{15, QFont::DemiBold};
inline constexpr int buttonHeight = 36;
inline constexpr int gap = 8;
inline constexpr int spinnerSize = 18;
inline constexpr int noteLines = 10;
inline constexpr TextStyle error{13};
} // namespace agentResult

namespace loadingStatus {
inline constexpr int spinnerSize = 14; // radius 7
inline constexpr int gap = 8;
inline constexpr TextStyle text{12};
} // namespace loadingStatus

namespace messageBubble {
inline constexpr qreal widthShare = 0.86; // of the message list's width
inline constexpr int maxWidth = 760;
inline constexpr TextStyle userText{15};
inline constexpr qreal userLineHeight = 1.45;
inline constexpr TextStyle note{12};
inline constexpr int attachmentsGap = 8; // between the tiles and the text
inline constexpr int statusGap = 6;      // above the status line and the note
inline constexpr int sourcesGap = 6;     // above the citations and the web sources
inline constexpr int rowPaddingH = 16;
inline constexpr int rowPaddingV = 6;
} // namespace messageBubble

namespace messageMeta {
inline constexpr int itemGap = 9;
inline constexpr int topGap = 4;
inline constexpr int badgeSize = 17;
inline constexpr int badgeGap = 4;
inline constexpr qreal serviceShare = 0.62; // of the message list's width
inline constexpr qreal modelShare = 0.70;
inline constexpr TextStyle name{11, QFont::Medium};
inline constexpr qreal nameOpacity = 0.75;
inline constexpr TextStyle text{11};
inline constexpr qreal textLineHeight = 1.2;
inline constexpr int copyWidth = 27;
inline constexpr int copyHeight = 25;
inline constexpr int copyRadius = 8;
inline constexpr int copyIcon = 14;
inline constexpr int hitArea = 44;
} // namespace messageMeta

namespace speechIndicator {
inline constexpr int size = 20;
inline constexpr int glyph = 17;
inline constexpr int spinner = 14; // radius 7
inline constexpr int pulseMs = 650;
inline constexpr qreal dimmest = 0.55;
inline constexpr QRgb idleLight = 0x8E8E93;
inline constexpr QRgb idleDark = 0xAEAEB2;
} // namespace speechIndicator

namespace voiceOverlay {
inline constexpr int circleMax = 300; // across
inline constexpr int circleMargin = 16;
inline constexpr qreal circleBorder = 2;
inline constexpr int icon = 34;
inline constexpr TextStyle title{17, QFont::DemiBold};
inline constexpr TextStyle time{17, QFont::Medium};
inline constexpr TextStyle hint{12};
inline constexpr TextStyle targetLabel{14, QFont::DemiBold};
inline constexpr int gap = 8;
inline constexpr int bandHeight = 180;
inline constexpr int sendAreaHeight = 100;
inline constexpr int targetHeight = 100;
inline constexpr int targetInset = 14; // between the targets and the window's sides
inline constexpr int bottomInset = 0;  // the desktop has no safe area
inline constexpr qreal dimLight = 0.28;
inline constexpr qreal dimDark = 0.5;
inline constexpr qreal blurScale = 0.04; // the snapshot is blurred by shrinking it this far
inline constexpr qreal faintWhite = 0.16;
inline constexpr qreal sendAreaBright = 0.30;
inline constexpr qreal sendAreaDim = 0.12;
inline constexpr qreal labelTilt = 0.16; // radians, outwards
} // namespace voiceOverlay

namespace messageList {
inline constexpr TextStyle emptyTitle{20, QFont::DemiBold};
inline constexpr TextStyle emptyText{14};
inline constexpr int emptyIcon = 44;
inline constexpr int emptyGap = 10;
inline constexpr qreal revealAlpha = 0.12;
inline constexpr int wheelStep = 48;      // pixels per wheel notch
inline constexpr int preloadMargin = 800; // rows this far outside the view are laid out too
inline constexpr int cardGap = 8;         // above each agent card under a message
inline constexpr int cardsBottomGap = 16; // below a message's last card, as between messages
inline constexpr int cardMaxWidth = 760;
inline constexpr int cardEstimate = 140; // an agent card's height before it is laid out
} // namespace messageList

} // namespace IosStyle
