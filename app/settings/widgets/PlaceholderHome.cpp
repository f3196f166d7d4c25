/*
 * Supplies a home page with an app bar over an empty background, and reports it ready without
 * loading anything.
 */
#include "settings/widgets/PlaceholderHome.h"

#include "ui/IosKit.h"

#include <QTimer>
#include <QVBoxLayout>

namespace {

class PlaceholderHome final : public QWidget {
public:
    PlaceholderHome() {
        setObjectName(QStringLiteral("placeholder_home"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        IosAppBarOptions bar;
        bar.title = QStringLiteral("Tavrine");
        column->addWidget(iosAppBar(std::move(bar), this));
        column->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override { fillWithRole(this, &IosPalette::background); }
};

} // namespace

HomeFactory placeholderHomeFactory() {
    return [](std::function<void()> onReady) -> QWidget* {
        // The zero timer delays onReady until the factory has returned, so the caller has the
        // widget by then. With home as its context, the call is dropped if the page is destroyed
        // first.
        auto* home = new PlaceholderHome;
        // Its first load is done as soon as the event loop runs again.
        QTimer::singleShot(0, home, std::move(onReady));
        return home;
    };
}
