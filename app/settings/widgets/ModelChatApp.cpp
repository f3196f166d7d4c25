/*
 * Keeps the look and the texts of the whole application in step with their sources. Both slots end
 * in refresh(), which compares the current palette and language with those last applied and then
 * either sends a language change to the windows or just repaints the widgets. The constructor
 * applies both before it creates the start-up gate, which it wraps for diagnostics and puts at the
 * bottom of the page stack.
 */
#include "settings/widgets/ModelChatApp.h"

#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>

ModelChatApp::ModelChatApp(RootViewSetup setup, QWidget* parent)
    : QWidget(parent)
    , setup_(std::move(setup)) {
    setObjectName(QStringLiteral("model-chat-app"));
    Clock& clock = setup_.clock != nullptr ? *setup_.clock : systemClock();
    TimerSource& timers = setup_.timers != nullptr ? *setup_.timers : systemTimers();
    // The palette must be in place before the first view paints.
    reapply();
    gate_ = new StartupScreen(setup_.initialize, setup_.home, clock, timers);
    auto* root = new DiagnosticsStartup(gate_, setup_.startDiagnostics);
    pages_ = new PageStack(root, this);
    // Sizes the stack now, as resizeEvent() takes over only from the next resize.
    pages_->setGeometry(rect());
}

void ModelChatApp::reapply() {
    refresh(false);
}

void ModelChatApp::rebuild() {
    refresh(true);
}

void ModelChatApp::refresh(bool everyView) {
    const bool paletteChanged = reapplyPalette();
    // reapplyLanguage() must stand first: with everyView in front, rebuild() would short-circuit
    // past it and leave the window title and the toolkit's texts behind. When nothing changed,
    // rebuild() still gets true here and goes on.
    const bool languageChanged = reapplyLanguage() || everyView;
    if (!paletteChanged && !languageChanged) {
        return;
    }
    // Guarded: a view may delete others while it handles the change.
    const auto guarded = [](const QWidgetList& list) {
        QList<QPointer<QWidget>> result(list.cbegin(), list.cend());
        return result;
    };
    if (languageChanged) {
        // Kit views look their texts up again. A widget hands the change on to its children and
        // repaints, so each window gets it once.
        for (const QPointer<QWidget>& window : guarded(QApplication::topLevelWidgets())) {
            if (!window.isNull()) {
                QEvent change(QEvent::LanguageChange);
                QCoreApplication::sendEvent(window.data(), &change);
            }
        }
        // A change of palette and language together ends here, since the language change already
        // repaints.
        return;
    }
    // Every view repaints with the palette in effect.
    for (const QPointer<QWidget>& widget : guarded(QApplication::allWidgets())) {
        if (!widget.isNull()) {
            widget->update();
        }
    }
}

bool ModelChatApp::reapplyPalette() {
    if (!setup_.palette) {
        return false;
    }
    const IosPalette palette = setup_.palette();
    // An empty applied_ equals no palette, so the first call always applies one, and without a
    // fade.
    if (applied_ == palette) {
        return false;
    }
    if (applied_) {
        // The picture has to be taken before applyAppTheme(), or it would already show the new
        // theme.
        fadeFromCurrentLook();
    }
    applyAppTheme(palette);
    applied_ = palette;
    return true;
}

bool ModelChatApp::reapplyLanguage() {
    const AppLanguage language = I18n::current();
    const bool followsPlatform = I18n::mode() == AppLanguage::system;
    // The loaded flag is part of the comparison so that texts are looked up again once the tables
    // arrive, even if language and locale stay the same.
    const ShownTexts texts{I18n::loaded(), language,
                           ToolkitTexts::localeFor(language, followsPlatform, QLocale::system())};
    if (shownTexts_ == texts) {
        return false;
    }
    shownTexts_ = texts;
    toolkitTexts_.apply(language, texts.locale);
    setWindowTitle(T(QStringLiteral("Tavrine")));
    return true;
}

void ModelChatApp::fadeFromCurrentLook() {
    // A platform that asks for no animations gets the new theme at once, as everywhere else.
    if (!isVisible() || !motion::animationsEnabled() || width() <= 0 || height() <= 0) {
        return;
    }
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("theme-transition"));
    // Clicks during the fade go through the picture to the page beneath.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(grab());
    picture->setGeometry(rect());
    picture->show();
    picture->raise();
    auto* opacity = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(opacity);
    // Effect and animation are children of the picture, so deleting it at the end frees them too.
    // The fade is linear: after 100 of the 200 ms the opacity is 0.5.
    auto* fade = new QPropertyAnimation(opacity, "opacity", picture);
    fade->setDuration(themeTransitionMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
    fade->start();
}

void ModelChatApp::resizeEvent(QResizeEvent* event) {
    pages_->setGeometry(rect());
    QWidget::resizeEvent(event);
}
