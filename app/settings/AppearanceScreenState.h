// The appearance page's controller: the mode and the accent skin as the preferences hold them,
// and their choice lists. changed() asks the page to refresh.
#pragma once

#include "core/Generation.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

class AppPreferences;
class PageHost;

class AppearanceScreenState final : public QObject {
    Q_OBJECT
public:
    // preferences and host must outlive the controller.
    AppearanceScreenState(AppPreferences& preferences, PageHost& host, QObject* parent = nullptr);

    // The label keys of the current mode and skin.
    QString modeLabel() const;
    QString skinLabel() const;

    // Follow system, light or dark.
    QCoro::Task<> chooseMode();
    // The four skins in their order.
    QCoro::Task<> chooseSkin();
    void back();

signals:
    void changed();

private:
    AppPreferences& preferences_;
    PageHost& host_;
    Generation generation_;
};
