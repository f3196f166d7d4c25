/*
 * Caches the system's brightness and languages and signals when they change. Qt events, the
 * Windows settings broadcast and the desktop portal's replies all end in refresh, which reads the
 * sources again, compares them with the cached values and emits only for a difference. Once the
 * portal has given a scheme, that scheme decides the brightness in place of the palette. Returning
 * to the foreground is tracked separately, and high contrast is queried on each call. The process
 * shares one instance, which an installed one overrides.
 */
#include "platform/SystemAppearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QSettings>

#include <windows.h>
#endif

#ifdef Q_OS_WIN
// Windows broadcasts WM_SETTINGCHANGE with "ImmersiveColorSet" when the app theme switches and
// with "intl" when the regional settings change.
struct QtSystemAppearance::NativeHook final : QAbstractNativeEventFilter {
    explicit NativeHook(QtSystemAppearance& owner)
        : owner(owner) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // Only for Windows message events does the untyped pointer refer to a MSG.
        if (eventType != "windows_generic_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        // lParam is zero when the sender names no area; reading a string from it would dereference
        // null.
        if (msg->message == WM_SETTINGCHANGE && msg->lParam != 0) {
            const auto area =
                QString::fromWCharArray(reinterpret_cast<const wchar_t*>(msg->lParam));
            if (area == QLatin1String("ImmersiveColorSet") || area == QLatin1String("intl")) {
                owner.refresh();
            }
        }
        // False lets Qt and the window go on handling the message.
        return false;
    }
    QtSystemAppearance& owner;
};
#else
// Must be a complete type, since the destructor deletes the pointer on every platform; here it
// stays null.
struct QtSystemAppearance::NativeHook {};
#endif

QtSystemAppearance::QtSystemAppearance(QObject* parent)
    : SystemAppearance(parent)
    , dark_(readDark(false))
    , locales_(readLocales())
    , primary_(QLocale::languageToCode(QLocale::system().language())) {
    if (auto* app = QCoreApplication::instance()) {
        // Installed on the application object, the filter sees the events of the other objects
        // too, so eventFilter has to check which one is watched.
        app->installEventFilter(this);
        if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
            // Starts from the current state: if the application is still inactive here, its first
            // activation also counts as a return.
            active_ = gui->applicationState() == Qt::ApplicationActive;
            connect(gui, &QGuiApplication::applicationStateChanged, this,
                    [this](Qt::ApplicationState state) {
                        const bool active = state == Qt::ApplicationActive;
                        // Active, inactive, active emits resumed once; a repeated active state
                        // emits nothing.
                        const bool returned = active && !active_;
                        active_ = active;
                        if (returned) {
                            emit resumed();
                        }
                    });
        }
    }
#ifdef Q_OS_WIN
    nativeHook_ = new NativeHook(*this);
    if (auto* app = QCoreApplication::instance()) {
        app->installNativeEventFilter(nativeHook_);
    }
#endif
    watchDesktopPortal();
}

QtSystemAppearance::~QtSystemAppearance() {
#ifdef Q_OS_WIN
    // The hook has to be unregistered before it is deleted below, or Qt would keep calling a freed
    // filter.
    if (auto* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(nativeHook_);
    }
#endif
    delete nativeHook_;
}

void QtSystemAppearance::refresh() {
    // Scheme 1 is dark and any other answered value is light; at -1 the platform is read, with the
    // cached value as the fallback.
    const bool dark = portalScheme_ >= 0 ? portalScheme_ == 1 : readDark(dark_);
    const QStringList locales = readLocales();
    const QString primary = QLocale::languageToCode(QLocale::system().language());
    const bool brightnessMoved = dark != dark_;
    const bool localesMoved = locales != locales_ || primary != primary_;
    // The new state is stored before any signal goes out, so a slot connected to either signal
    // reads current values, and a nested refresh finds no difference to report again.
    dark_ = dark;
    if (localesMoved) {
        locales_ = locales;
        primary_ = primary;
    }
    if (brightnessMoved) {
        emit brightnessChanged();
    }
    if (localesMoved) {
        emit localesChanged();
    }
}

bool QtSystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    // Qt delivers these to every widget as well; only the application object's copy counts.
    if (watched == QCoreApplication::instance()) {
        switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
        case QEvent::ThemeChange:
        case QEvent::LocaleChange:
            refresh();
            break;
        default:
            break;
        }
    }
    return false;
}

bool QtSystemAppearance::highContrast() const {
#ifdef Q_OS_WIN
    HIGHCONTRASTW contrast{};
    // The call requires the structure's size to be filled in first; a failed call counts as no
    // high contrast.
    contrast.cbSize = sizeof(contrast);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) != 0 &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
#else
    return false;
#endif
}

bool QtSystemAppearance::readDark(bool previous) {
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    // 0 means dark and other numbers mean light. When the value is absent, the previous answer
    // stands, which is light at construction.
    if (light.isValid()) {
        return light.toInt() == 0;
    }
    return previous;
#else
    // Qt 6.4 has no colour-scheme query; the platform theme's palette tells light from dark,
    // but only until the application sets a palette of its own.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
        QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        return previous;
    }
    // A window lightness of 40 under text of 230 is dark; equal values count as light.
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
#endif
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
int schemeOf(QVariant value) {
    // Unwraps until something other than a D-Bus variant is left, so a bare value works as well as
    // a doubly wrapped one.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A value that is not a number gives -1, which applyPortalScheme ignores.
    return ok ? static_cast<int>(scheme) : -1;
}
} // namespace

// The desktop portal's colour-scheme setting (1 = prefer dark) is the freedesktop way to learn
// the user's choice; it is asked without blocking, and the palette stands in until it answers.
void QtSystemAppearance::watchDesktopPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Subscribed before the current value is requested, so a change made in between is not missed.
    // The slot is looked up by its text signature at run time, so renaming it or changing its
    // parameters must be repeated here.
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                       QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    // The watcher is a child of this object, so a late reply cannot reach a destroyed one. After
    // 2000 ms without an answer it finishes with an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QVariant> reply = *call;
                // portalScheme_ is left alone, so the palette goes on deciding until a change
                // signal brings a usable scheme.
                if (reply.isError()) {
                    return;
                }
                applyPortalScheme(schemeOf(reply.value()));
            });
}

void QtSystemAppearance::portalSettingChanged(const QString& nameSpace, const QString& key,
                                              const QDBusVariant& value) {
    // The portal announces changes to other settings through the same signal.
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
        applyPortalScheme(schemeOf(value.variant()));
    }
}
#else
void QtSystemAppearance::watchDesktopPortal() {}
// The slot is declared on every platform and moc's code refers to it, so it needs a definition
// here too.
void QtSystemAppearance::portalSettingChanged(const QString&, const QString&, const QDBusVariant&) {
}
#endif

void QtSystemAppearance::applyPortalScheme(int scheme) {
    // An unreadable value keeps the last known scheme instead of returning to the palette.
    if (scheme < 0) {
        return;
    }
    portalScheme_ = scheme;
    refresh();
}

QStringList QtSystemAppearance::readLocales() {
    return QLocale::system().uiLanguages();
}

namespace platform {
namespace {
SystemAppearance* installedAppearance = nullptr;
} // namespace

SystemAppearance& systemAppearance() {
    if (installedAppearance != nullptr) {
        return *installedAppearance;
    }
    // Call this only once the application object exists: the constructor attaches its event hooks
    // to it, and as the parent it owns the instance.
    static QtSystemAppearance* own = new QtSystemAppearance(QCoreApplication::instance());
    return *own;
}

void setSystemAppearance(SystemAppearance* appearance) {
    // Affects later calls of systemAppearance() only; connections made to the earlier instance
    // stay with that one.
    installedAppearance = appearance;
}

} // namespace platform
