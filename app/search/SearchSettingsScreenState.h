// The web search settings page's controller: the search services as the store lists them (the
// saved ones, then those derived from model services), which of them is the default, the
// default's choice and the way into the editor of each service.
#pragma once

#include "core/Generation.h"
#include "core/SearchProviderConfig.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class ChatStore;
class PageHost;

struct SearchSettingsFields final {
    QList<SearchProviderConfig> services;
    std::optional<QString> selectedId;
    bool loading = true;
    std::optional<QString> errorText; // a key, set while the last load failed
};

class SearchSettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // store and host must outlive the controller.
    SearchSettingsScreenState(ChatStore& store, PageHost& host, QObject* parent = nullptr);

    const SearchSettingsFields& fields() const { return fields_; }
    // The name of the default service, or none when no listed service is the default.
    std::optional<QString> selectedName() const;

    // Reads the list and the default; a failure keeps the earlier list and sets errorText.
    QCoro::Task<> load();
    // Opens the editor for service (none: a new one) and reloads once it has closed.
    QCoro::Task<> edit(std::optional<SearchProviderConfig> service);
    // The default service's choice; "none" also switches web search off.
    QCoro::Task<> select();
    // The back button.
    void back();

signals:
    void changed();

private:
    // The list and the default, set on success; a failure reaches the caller.
    QCoro::Task<> readServices();

    ChatStore& store_;
    PageHost& host_;
    SearchSettingsFields fields_;
    Generation generation_;
};
