// The application's entry points, called by the engine on the UI thread.
#include "core/AppPaths.h"
#include "core/BinaryMessenger.h"

#include "embed.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Stands in for the real home until the start-up gate and chat screen are built.
QWidget* createPlaceholderHome(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Tavrine"), parent);
    label->setObjectName(QStringLiteral("placeholder_home"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(28);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("background: #F2F2F7; color: #1C1C1E;"));
    return label;
}

} // namespace

extern "C" Q_DECL_EXPORT int app_main(const EmbedAppContext* context) {
    if (context == nullptr || context->root_view == nullptr || context->messenger_api == nullptr) {
        return 2;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    appPaths::configure({QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                         QDir::tempPath(), QString::fromUtf8(context->assets_path)});
    setApplicationMessenger(
        std::make_unique<EmbedBinaryMessenger>(context->messenger, context->messenger_api));

    auto* root = static_cast<QWidget*>(context->root_view);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(createPlaceholderHome(root));
    return 0;
}
