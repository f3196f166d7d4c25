// The search service editor's controller: the form of one service (new, or an existing one,
// possibly linked to a model service whose key it borrows), its checks, the save, the delete and
// a live test search that stores nothing. Save, test and delete never overlap; a save or delete
// outlives the page, a test does not.
#pragma once

#include "core/Generation.h"
#include "core/SearchProviderConfig.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ChatStore;
class Clipboard;
class PageHost;
class SearchClient;

// Makes the client of one test search; tests make it trust their loopback server.
using SearchClientFactory =
    std::function<std::unique_ptr<SearchClient>(SearchProviderConfig config, QString apiKey)>;

// What the form holds; the texts as typed.
struct SearchServiceForm final {
    SearchService service = SearchService::bocha;
    QString name;
    QString endpoint;
    QString keyField;
    int count = 5;
    bool detailed = false;
    SearchTimeRange range = SearchTimeRange::any;
};

struct SearchServiceEditorFields final {
    SearchServiceForm form;
    bool busy = false;
    bool obscureKey = true;
    std::optional<QString> textProviderName;
};

class SearchServiceEditorState final : public QObject {
    Q_OBJECT
public:
    // The one word every test search sends.
    static constexpr QLatin1StringView testQuery{"news"};

    // config none: a new service. store, host and clipboard must outlive the controller.
    SearchServiceEditorState(std::optional<SearchProviderConfig> config, ChatStore& store,
                             PageHost& host, Clipboard& clipboard, SearchClientFactory clients,
                             QObject* parent = nullptr);
    // Cancels a running test; a running save or delete goes on without the page.
    ~SearchServiceEditorState() override;

    const SearchServiceEditorFields& fields() const { return fields_; }
    const std::optional<SearchProviderConfig>& config() const { return config_; }
    bool adding() const { return !config_.has_value(); }
    bool linked() const { return config_ && config_->isLinked(); }
    bool testRunning() const { return testClient_ != nullptr; }

    // Form edits from the view; they announce nothing.
    void setName(const QString& name) { fields_.form.name = name; }
    void setEndpoint(const QString& endpoint) { fields_.form.endpoint = endpoint; }
    void setKeyField(const QString& key) { fields_.form.keyField = key; }
    void setDetailed(bool detailed);
    void toggleObscureKey();

    // A linked service's model service name, once read; failures leave it unknown.
    QCoro::Task<> loadTextProviderName();
    // The kind, the result count and the time range, each chosen from an action list.
    QCoro::Task<> chooseService();
    QCoro::Task<> chooseCount();
    QCoro::Task<> chooseRange();

    // The record the form describes, or a FormatException with a shown text. A new service gets
    // an id that no stored service has.
    static QCoro::Task<SearchProviderConfig>
    record(ChatStore& store, std::optional<SearchProviderConfig> config, SearchServiceForm form);
    // The key a search with record would use, or a FormatException with a shown text.
    static QCoro::Task<QString> apiKey(ChatStore& store, std::optional<SearchProviderConfig> config,
                                       SearchServiceForm form, SearchProviderConfig record);

    QCoro::Task<> save();
    QCoro::Task<> test();
    // Deletes the edited service after a confirmation; nothing while adding.
    QCoro::Task<> remove();
    // Opens a service's page in the browser, with a copy offer when that fails.
    QCoro::Task<> openProviderPage(QString address);
    void back();

signals:
    void changed();

private:
    // Sets busy; false when busy was set already.
    bool begin();
    void finish();

    template <typename Value>
    QCoro::Task<std::optional<Value>> choose(QString title,
                                             std::vector<std::pair<Value, QString>> entries);

    std::optional<SearchProviderConfig> config_;
    ChatStore& store_;
    PageHost& host_;
    Clipboard& clipboard_;
    SearchClientFactory clients_;
    SearchServiceEditorFields fields_;
    std::unique_ptr<SearchClient> testClient_;
    Generation generation_;
};
