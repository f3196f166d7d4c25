// A platform whose brightness, contrast and locales a test sets; installs itself as the
// process-wide appearance while it lives.
#pragma once

#include "platform/SystemAppearance.h"

// Registers itself on construction and clears the registration to null on destruction, so two
// instances must not overlap. The setters store the new values before they emit, so a slot that
// reads back sees the new state.
class FakeSystemAppearance final : public SystemAppearance {
public:
    FakeSystemAppearance() { platform::setSystemAppearance(this); }
    ~FakeSystemAppearance() override { platform::setSystemAppearance(nullptr); }

    bool isDark() const override { return dark; }
    QStringList preferredLocales() const override { return locales; }
    QString primaryLanguage() const override { return primary; }
    bool highContrast() const override { return contrast; }

    void setDark(bool value) {
        dark = value;
        emit brightnessChanged();
    }
    void setLocales(QStringList value, QString primaryCode) {
        locales = std::move(value);
        primary = std::move(primaryCode);
        emit localesChanged();
    }
    void resume() { emit resumed(); }

    bool dark = false;
    // Written directly by a test: unlike brightness and locales, a change here emits no signal.
    bool contrast = false;
    QStringList locales{QStringLiteral("zh-CN")};
    QString primary = QStringLiteral("zh");
};
