// What the operating system says about the look and language it wants: its brightness, its
// preferred locales, and when the application comes back to the foreground. One process-wide
// instance follows the platform; tests install a fake.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QDBusVariant>

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemAppearance() override = default;

    // Whether the platform's current brightness is dark.
    virtual bool isDark() const = 0;
    // The platform's preferred locales, most wanted first, as BCP 47 tags ("zh-Hant-HK").
    virtual QStringList preferredLocales() const = 0;
    // The language code of the platform's primary locale ("fr", "en").
    virtual QString primaryLanguage() const = 0;
    // Whether the user asked the platform for high contrast; read when painting.
    virtual bool highContrast() const = 0;

signals:
    void brightnessChanged();
    void localesChanged();
    // The application returned to the foreground.
    void resumed();
};

// The platform's own appearance: on Windows the registry's app theme and the settings-change
// broadcast, elsewhere what Qt reports (the application palette and the system locale).
class QtSystemAppearance final : public SystemAppearance {
    Q_OBJECT
public:
    explicit QtSystemAppearance(QObject* parent = nullptr);
    ~QtSystemAppearance() override;

    bool isDark() const override { return dark_; }
    QStringList preferredLocales() const override { return locales_; }
    QString primaryLanguage() const override { return primary_; }
    // Windows' high-contrast setting; other platforms have no such flag for applications.
    bool highContrast() const override;

    // Reads the platform again and signals what changed; the event hooks call it.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QString& nameSpace, const QString& key,
                              const QDBusVariant& value);

private:
    void watchDesktopPortal();
    void applyPortalScheme(int scheme);
    static bool readDark(bool previous);
    static QStringList readLocales();

    bool dark_ = false;
    QStringList locales_;
    QString primary_;
    bool active_ = true;
    int portalScheme_ = -1; // the desktop portal's colour scheme, -1 until it answered
    struct NativeHook;
    NativeHook* nativeHook_ = nullptr;
};

namespace platform {

// The instance the application uses (created on first use unless one was installed).
SystemAppearance& systemAppearance();
// For start-up and tests: installs an instance the caller keeps alive; nullptr goes back to
// the platform's own.
void setSystemAppearance(SystemAppearance* appearance);

} // namespace platform
