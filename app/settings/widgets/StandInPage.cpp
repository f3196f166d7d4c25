/*
 * Shows an empty settings page frame whose back button closes the page through its host with an
 * empty result.
 */
#include "settings/widgets/StandInPage.h"

#include "core/PageHost.h"
#include "settings/widgets/SettingsPageFrame.h"

#include <QVBoxLayout>

StandInPage::StandInPage(const QString& titleKey, const PageHostFactory& host, QWidget* parent)
    : QWidget(parent)
    , host_(host(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        titleKey, [this] { host_->closePage(std::any()); }, {}, this);
    outer->addWidget(frame_);
}

// Defined here, where PageHost is a complete type, as the unique_ptr needs to delete it.
StandInPage::~StandInPage() = default;
