// One web search against one configured search service. A client is made for one search:
// search() force-closes its HTTP client when it ends, and cancel() may come at any moment.
// The owner may also destroy the client at any moment: a running search then ends with the
// stop error ("i18n.web_search_stopped") and touches nothing of the client.
#pragma once

#include "core/Clock.h"
#include "core/SearchProviderConfig.h"
#include "platform/http/HttpClient.h"
#include "search/SearchException.h"
#include "search/SearchSource.h"

#include <QString>

#include <QCoroTask>

#include <memory>

struct SearchClientOptions {
    Clock* clock = nullptr; // dates the time range and the result; null: the system clock
    http::HttpClientOptions http = {}; // tests trust their loopback server through it
    int connectTimeoutMs = 15'000;
    int overallTimeoutMs = 30'000;
};

class SearchClient {
public:
    // `apiKey` as the store returned it.
    SearchClient(SearchProviderConfig config, QString apiKey, SearchClientOptions options = {});
    SearchClient(const SearchClient&) = delete;
    SearchClient& operator=(const SearchClient&) = delete;
    // Cancels; a running search keeps what it needs until it has ended.
    ~SearchClient();

    // The kept sources, or a SearchException.
    QCoro::Task<SearchResult> search(QString query);
    // Marks the client cancelled and force-closes its connection at once.
    void cancel();
    bool isCancelled() const;

    // The failure of a search whose transport failed.
    static SearchException mapTransportFailure(const http::HttpException& failure, bool cancelled);

private:
    // The client's state and the search's work, held by a running search.
    class Session;
    std::shared_ptr<Session> session_;
};
