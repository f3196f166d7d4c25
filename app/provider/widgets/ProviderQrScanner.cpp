/*
 * Lays out the scanner page and hands the scanning to a ProviderQrScannerState. Controller and
 * camera area share one camera: the controller receives it to work with, while the area just reads
 * its state and repaints when that changes. The first show event starts the controller, so
 * building a page does not start a scan by itself. The two route functions differ in the mode,
 * which selects title and hints, and in the type of the page's result.
 */
#include "provider/widgets/ProviderQrScanner.h"

#include "core/PageHost.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "provider/ProviderQrScannerState.h"
#include "provider/QrCodeCamera.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Black where the picture goes, the aiming frame in the middle, and the camera's failure as
// white text over it. Everything is painted, so the frame takes no touches.
class CameraArea final : public QWidget {
public:
    // Keeps a reference, so the camera must outlive this widget.
    explicit CameraArea(QrCodeCamera& camera, QWidget* parent)
        : QWidget(parent)
        , camera_(camera) {
        setObjectName(QStringLiteral("qr-camera-area"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The signal carries no data; the repaint asks the camera for its state again. With this
        // as context the connection ends with the widget.
        connect(&camera_, &QrCodeCamera::stateChanged, this, [this] { update(); });
    }

    // The status line's key, or empty while the camera has no error.
    QString statusKey() const {
        const std::optional<QrCameraError> error = camera_.state().error;
        if (!error) {
            return {};
        }
        // Permission gets its own text because the user can grant it in the settings; any other
        // error shares the second text.
        return *error == QrCameraError::permissionDenied
                   ? QStringLiteral("i18n.allow_camera_access_in_system")
                   : QStringLiteral("i18n.the_camera_is_unavailable_check");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        using namespace IosStyle::qrScanner;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath area;
        area.addRoundedRect(QRectF(rect()), areaRadius, areaRadius);
        painter.fillPath(area, Qt::black);
        // Centres the frame: in an area 400 wide, a side of 240 would start at 80. Dividing by 2.0
        // keeps the half pixel of an odd remainder. In an area smaller than the frame the start is
        // negative and the edges are cut off.
        const int side = IosStyle::qrScanner::frameSize;
        const QRectF frame((width() - side) / 2.0, (height() - side) / 2.0, side, side);
        painter.setPen(QPen(Qt::white, frameBorder));
        painter.setBrush(Qt::NoBrush);
        // A pen paints half its width on either side of the line, so a border of 4 is moved in by
        // 2 and its outer edge meets the frame.
        const qreal half = frameBorder / 2.0;
        painter.drawRoundedRect(frame.adjusted(half, half, -half, -half), frameRadius, frameRadius);
        const QString key = statusKey();
        if (!key.isEmpty()) {
            painter.setPen(Qt::white);
            painter.setFont(IosStyle::font(status));
            // Leaves 24 pixels free on the left and right and wraps longer text. The key is
            // translated at each paint and no translated text is stored.
            painter.drawText(rect().adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap,
                             T(key));
        }
    }
    void changeEvent(QEvent* event) override {
        // The painted text is not a child label that could update itself, so a new language needs
        // a repaint.
        if (event->type() == QEvent::LanguageChange) {
            update();
        }
        QWidget::changeEvent(event);
    }

private:
    QrCodeCamera& camera_;
};

QString topHintKey(ProviderQrScanMode mode) {
    // Tested before the mode, so on macOS both kinds of scan show the same hint.
    if (platform::current() == PlatformKind::macOS) {
        return QStringLiteral("i18n.scanned_content_is_only_used");
    }
    return mode == ProviderQrScanMode::apiKey ? QStringLiteral("i18n.scan_a_qr_code_containing")
                                              : QStringLiteral("i18n.scan_full_config_qr_hint");
}

WrappedText* hintLine(const QString& key, QWidget* parent) {
    auto* hint =
        new WrappedText(key, IosStyle::qrScanner::hint, &IosPalette::secondary, 0, false, parent);
    hint->setAlignment(Qt::AlignHCenter);
    return hint;
}

} // namespace

// The host is made from the bare page and must exist before the controller, which takes it by
// reference. The camera, store and lifecycle come from the caller.
ProviderQrScanner::ProviderQrScanner(ProviderQrScanMode mode, ProviderQrScannerParts parts,
                                     QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<ProviderQrScannerState>(mode, parts.camera, parts.store, *host_,
                                                      parts.lifecycle))
    , cameraArea_(new CameraArea(parts.camera, this)) {
    using namespace IosStyle::qrScanner;
    setObjectName(QStringLiteral("provider-qr-scanner"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    IosAppBarOptions bar;
    bar.title = mode == ProviderQrScanMode::apiKey ? QStringLiteral("i18n.scan_key")
                                                   : QStringLiteral("i18n.scan_service");
    bar.leading = iosBackButton([this] { state_->back(); });
    column->addWidget(iosAppBar(std::move(bar)));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(margin, margin, margin, margin);
    body->setSpacing(margin);
    topHint_ = hintLine(topHintKey(mode), this);
    body->addWidget(topHint_);
    // The stretch gives the camera area the height that the two hints leave.
    body->addWidget(cameraArea_, 1);
    bottomHint_ = hintLine(mode == ProviderQrScanMode::apiKey
                               ? QStringLiteral("i18n.check_the_scanned_key_before")
                               : QStringLiteral("i18n.the_qr_code_must_contain"),
                           this);
    body->addWidget(bottomHint_);
    column->addLayout(body, 1);
}

// The controller goes before the host it uses.
ProviderQrScanner::~ProviderQrScanner() {
    // The camera area survives this until the base class deletes the children; it depends on the
    // camera and not on the controller.
    state_.reset();
}

void ProviderQrScanner::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

// Show events come again when a hidden or minimised page returns, so opened_ limits the start to
// the first. It is set before the call, so a show event arriving during opened() cannot start it
// twice.
void ProviderQrScanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!opened_) {
        opened_ = true;
        state_->opened();
    }
}

// The key scan answers with text. The factory copies parts into the page it builds, so what they
// refer to must still exist when the route is opened.
AppPageRoute<QString> providerKeyScannerRoute(ProviderQrScannerParts parts) {
    return appPageRoute<QString>(
        [parts] { return new ProviderQrScanner(ProviderQrScanMode::apiKey, parts); });
}

// The service scan answers with a bool and runs the same page in config mode.
AppPageRoute<bool> providerServiceScannerRoute(ProviderQrScannerParts parts) {
    return appPageRoute<bool>(
        [parts] { return new ProviderQrScanner(ProviderQrScanMode::config, parts); });
}
