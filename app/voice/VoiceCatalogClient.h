// The live model list of a speech service, kept to the transcription or speech models.
//
//   VoiceCatalogClient catalog({.storefront = StorefrontPolicy::instance()});
//   const auto options = co_await catalog.fetchModels(key, baseUrl, kind, dialect);
//   catalog.close();
//
// One client serves one refresh and is closed after it, also after a failure. The owner may
// destroy it at any moment of a call: the call keeps what it needs and touches nothing of it.
//
// Failures are FormatExceptions with a final text, except a refusal of the regional rule
// (StorefrontRestrictedException), which passes unchanged.
#pragma once

#include "core/StorefrontPolicy.h"
#include "platform/http/HttpClient.h"
#include "voice/VoiceCatalog.h"

#include <QCoroTask>

#include <memory>

struct VoiceCatalogClientOptions {
    // The regional rule checked before the request (the process-wide one in the application).
    StorefrontPolicy& storefront;
    http::HttpClientOptions http = {}; // tests trust their loopback server through it
    int headTimeoutMs = 20'000;        // until the response head is complete
    int chunkTimeoutMs = 20'000;       // between two body chunks
};

class VoiceCatalogClient final {
public:
    // A larger list is refused without reading the rest.
    static constexpr qint64 maxBodyBytes = 1'048'576;

    explicit VoiceCatalogClient(VoiceCatalogClientOptions options);
    VoiceCatalogClient(const VoiceCatalogClient&) = delete;
    VoiceCatalogClient& operator=(const VoiceCatalogClient&) = delete;
    // Closes; a running call keeps what it needs until it has ended.
    ~VoiceCatalogClient();

    // The ids of kind the service at baseUrl lists, sorted, without labels; the empty list
    // without any request for the dialects that publish none and for voices.
    QCoro::Task<QList<VoiceCatalogOption>>
    fetchModels(QString apiKey, QString baseUrl, VoiceCatalogKind kind, VoiceProtocol dialect);
    // Force-closes the connection; a call in flight fails. Safe at any moment and more than once.
    void close();

private:
    // The client's state, held by a running call.
    class Session;
    std::shared_ptr<Session> session_;
};
