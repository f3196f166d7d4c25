// The general settings page's controller: the language and appearance it shows, read from the
// preferences at every rebuild, the language choice, and the pages below it (privacy, appearance,
// about). changed() asks the page to refresh.
#pragma once

#include "core/Generation.h"
#include "i18n/AppLanguage.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

class AppPreferences;
class PageHost;

class GeneralSettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // preferences and host must outlive the controller; canClearData is the chat's idle check,
    // handed on to the privacy page.
    GeneralSettingsScreenState(AppPreferences& preferences, PageHost& host,
                               std::function<bool()> canClearData, QObject* parent = nullptr);

    // system: the text of "follow system"; the others their fixed names in their own script.
    static QString languageName(AppLanguage language);
    // The current language's name and the current appearance's label key.
    QString languageDetail() const;
    QString appearanceLabel() const;

    // The privacy page; after it cleared all data the preferences are read again.
    QCoro::Task<> openPrivacy();
    // The list of the four languages; a choice is stored (the one in force again too).
    QCoro::Task<> chooseLanguage();
    QCoro::Task<> openAppearance();
    QCoro::Task<> openAbout();
    void back();

signals:
    void changed();

private:
    AppPreferences& preferences_;
    PageHost& host_;
    std::function<bool()> canClearData_;
    Generation generation_;
};
