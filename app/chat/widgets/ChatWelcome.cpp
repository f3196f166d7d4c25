/*
 * Builds a scrolling column once, in the constructor, and keeps a pointer only to its button.
 * Equal stretches at the top and bottom centre the column in a tall area; in a low one it scrolls.
 * Whether there are providers is read only at construction and picks just the button's text, while
 * the action comes from the caller, so a change of either needs a new panel. The icon is read from
 * disk once for each panel and scaled when it is painted.
 */
#include "chat/widgets/ChatWelcome.h"

#include "core/AppPaths.h"
#include "ui/IosKit.h"

#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

namespace welcomeStyle = IosStyle::chatWelcome;

// The launch artwork with rounded corners; nothing but the corners' shape when it is missing.
class WelcomeIcon final : public QWidget {
public:
    explicit WelcomeIcon(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(welcomeStyle::iconSize, welcomeStyle::iconSize);
        QImageReader reader(QDir(appPaths::assetsDir())
                                .filePath(QStringLiteral("branding/tavrine_icon_source.png")),
                            QByteArrayLiteral("png"));
        // With detection off the reader uses only the png format named above. A file that is
        // missing or holds something else gives a null image, which paintEvent checks for.
        reader.setAutoDetectImageFormat(false);
        source_ = reader.read();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (source_.isNull()) {
            // The widget keeps its fixed size, so the column does not move when there is no image.
            return;
        }
        const int device = qRound(welcomeStyle::iconSize * devicePixelRatioF());
        // The scaled copy is measured in device pixels: a side of 80, say, needs 120 at a ratio of
        // 1.5. It starts null with width 0, so the first paint scales, and later paints reuse it
        // until the ratio changes the size.
        if (scaled_.width() != device) {
            scaled_ =
                source_.scaled(device, device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Without the ratio the painter would take device pixels for logical ones and draw the
            // image too large on a dense screen.
            scaled_.setDevicePixelRatio(devicePixelRatioF());
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath corners;
        corners.addRoundedRect(QRectF(rect()), welcomeStyle::iconRadius, welcomeStyle::iconRadius);
        painter.setClipPath(corners);
        painter.drawImage(QPointF(0, 0), scaled_);
    }

private:
    QImage source_;
    QImage scaled_;
};

} // namespace

ChatWelcome::ChatWelcome(bool hasProviders, std::function<void()> onAction, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("chat-welcome"));
    setFrameShape(QFrame::NoFrame);
    // Lets the content grow to the viewport. At its own size hint there would be no spare height
    // for the stretches to share.
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);

    auto* content = new QWidget(this);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(welcomeStyle::sideMargin, welcomeStyle::sideMargin,
                               welcomeStyle::sideMargin, welcomeStyle::sideMargin);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new WelcomeIcon(content), 0, Qt::AlignHCenter);
    column->addSpacing(welcomeStyle::iconGap);
    auto* title =
        new ElidedText(QStringLiteral("Tavrine"), welcomeStyle::title, &IosPalette::label, content);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(welcomeStyle::titleGap);
    auto* intro = new WrappedText(QStringLiteral("i18n.keep_every_model_conversation"),
                                  welcomeStyle::intro, &IosPalette::secondary, 0, false, content);
    // The text is centred inside the label rather than the label in the column, because the label
    // needs the column's full width to wrap in.
    intro->setAlignment(Qt::AlignHCenter);
    column->addWidget(intro);
    column->addSpacing(welcomeStyle::buttonGap);
    button_ = new IosPrimaryButton(hasProviders ? QStringLiteral("i18n.start_a_new_chat")
                                                : QStringLiteral("i18n.add_a_model_service"),
                                   std::move(onAction), content);
    button_->setFixedWidth(welcomeStyle::buttonWidth);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Comes last because a scroll area expects the widget's layout to be in place by then. From
    // here on the scroll area owns the content.
    setWidget(content);
}
