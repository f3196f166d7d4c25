/*
 * Downloads a speech service's model list and hands the body to voiceCatalog::readModelList. The
 * public client is a thin shell around a shared Session, which owns the HTTP client and does the
 * work. A fetch first settles what needs no network, then checks the address, then sends one GET.
 * Failures of that request reach the caller as FormatExceptions with a text to show.
 */
#include "voice/VoiceCatalogClient.h"

#include "core/BaseUrl.h"
#include "core/FailureLog.h"
#include "core/KeepAlive.h"
#include "core/Logging.h"
#include "core/Text.h"
#include "i18n/I18n.h"

class VoiceCatalogClient::Session final {
public:
    explicit Session(VoiceCatalogClientOptions options)
        : storefront_(options.storefront)
        , headTimeoutMs_(options.headTimeoutMs)
        , chunkTimeoutMs_(options.chunkTimeoutMs)
        , http_(std::move(options.http)) {}

    QCoro::Task<QList<VoiceCatalogOption>>
    fetchModels(QString apiKey, QString baseUrl, VoiceCatalogKind kind, VoiceProtocol dialect);
    void close() { http_.close(); }

private:
    QCoro::Task<QList<VoiceCatalogOption>> request(QString apiKey, QString root,
                                                   VoiceCatalogKind kind, VoiceProtocol dialect);

    // Held by reference, so the policy must outlive the session, which can itself outlive the
    // client while a fetch is running.
    StorefrontPolicy& storefront_;
    int headTimeoutMs_;
    int chunkTimeoutMs_;
    http::HttpClient http_;
};

VoiceCatalogClient::VoiceCatalogClient(VoiceCatalogClientOptions options)
    : session_(std::make_shared<Session>(std::move(options))) {}

VoiceCatalogClient::~VoiceCatalogClient() {
    // Other owners may still hold the session, so the HTTP client is closed here explicitly and
    // not left to the session's destructor.
    session_->close();
}

QCoro::Task<QList<VoiceCatalogOption>> VoiceCatalogClient::fetchModels(QString apiKey,
                                                                       QString baseUrl,
                                                                       VoiceCatalogKind kind,
                                                                       VoiceProtocol dialect) {
    // The session is passed along with its task, because the task goes on using the session's
    // members after this client may be gone.
    return keepAlive(session_,
                     session_->fetchModels(std::move(apiKey), std::move(baseUrl), kind, dialect));
}

void VoiceCatalogClient::close() {
    session_->close();
}

QCoro::Task<QList<VoiceCatalogOption>>
VoiceCatalogClient::Session::fetchModels(QString apiKey, QString baseUrl, VoiceCatalogKind kind,
                                         VoiceProtocol dialect) {
    const bool listsModels = dialect == VoiceProtocol::openAi || dialect == VoiceProtocol::mimo;
    if (!listsModels || kind == VoiceCatalogKind::voice) {
        // An empty list, not an error, and it comes before the key check: these cases need no key
        // and send nothing.
        co_return {};
    }
    if (text::isBlank(apiKey)) {
        throw FormatException(T(QStringLiteral("i18n.enter_an_api_key_first")));
    }
    // Named, not a temporary in the co_await: GCC 12 destroys those twice.
    auto allowed = storefront_.requireAllowed(baseUrl);
    co_await std::move(allowed);
    // This and the storefront check stand outside the try, so their exceptions reach the caller
    // unchanged.
    QString root = validateBaseUrl(baseUrl);
    try {
        auto listing = request(std::move(apiKey), std::move(root), kind, dialect);
        // Awaited inside the try, so that failures during the transfer are caught below.
        co_return co_await std::move(listing);
    } catch (const FormatException&) {
        // These already carry a precise text, such as the HTTP status or the size limit, which the
        // general message below would hide.
        throw;
    } catch (...) {
        // Time-outs, connection and TLS failures: the picker still offers its other ways.
        logSwallowed(logVoice(), "speech model list", std::current_exception());
    }
    throw FormatException(T(QStringLiteral("i18n.model_list_unavailable_manual")));
}

QCoro::Task<QList<VoiceCatalogOption>> VoiceCatalogClient::Session::request(QString apiKey,
                                                                            QString root,
                                                                            VoiceCatalogKind kind,
                                                                            VoiceProtocol dialect) {
    http::HttpRequest get;
    get.method = QByteArrayLiteral("GET");
    get.url = (root + QStringLiteral("/models")).toUtf8();
    get.headers = {{QByteArrayLiteral("Authorization"), "Bearer " + apiKey.toUtf8()},
                   {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    get.timeouts.headMs = headTimeoutMs_;
    get.timeouts.bodyGapMs = chunkTimeoutMs_;
    get.maxBodyBytes = maxBodyBytes;
    // The HTTP client never follows a redirect, so a 3xx is a status like any other.
    http::HttpStream stream = http_.send(std::move(get));
    const http::HttpResponseHead head = co_await stream.head();
    // Only 200 is accepted; a 204 or a 302 is reported with its number, and its body is not read.
    if (head.status != 200) {
        stream.cancel();
        throw FormatException(
            F(QStringLiteral("i18n.voice_catalog_http_failed"), {QString::number(head.status)}));
    }
    const QByteArray body = co_await stream.readAll();
    // Tested before parsing, since a list cut off at the limit would otherwise be reported as no
    // model list at all.
    if (stream.capExceeded()) {
        stream.cancel();
        throw FormatException(T(QStringLiteral("i18n.model_list_is_too_large")));
    }
    co_return voiceCatalog::readModelList(body, dialect, kind);
}
