// A settings page that exists only by its title and back button until its subsystem lands, so
// the rows that lead to it already work.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class PageHost;
class SettingsPageFrame;

using PageHostFactory = std::function<std::unique_ptr<PageHost>(QWidget* page)>;

class StandInPage : public QWidget {
    Q_OBJECT
public:
    SettingsPageFrame* frame() const { return frame_; }

protected:
    StandInPage(const QString& titleKey, const PageHostFactory& host, QWidget* parent);
    ~StandInPage() override;

private:
    std::unique_ptr<PageHost> host_;
    SettingsPageFrame* frame_;
};
