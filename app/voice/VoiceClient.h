// One speech operation against one configured speech service: a synthesis (text to audio) or a
// transcription (WAV to text), in the service's dialect.
//
//   VoiceClient client(service, key, {.storefront = StorefrontPolicy::instance()});
//   const QByteArray audio = co_await client.synthesize(text);   // MP3 or WAV by dialect
//   client.close();
//
// A client serves one operation and is closed after it, also after a failure. close() may come
// at any moment: it returns at once and the call in flight fails as the HTTP client does when
// closed (http::HttpFailureKind::Closed), as does every later request. The client closes itself
// the same way when the regional rule starts to block its service. The owner may also destroy
// the client at any moment of a call: the call keeps what it needs, ends with that same failure
// and touches nothing of the client.
//
// Failures: a VoiceException with its final text for every refusal of the client and every
// answer it cannot use; http::HttpException (time-outs, connection, TLS, closed) and the
// FormatException of a base URL that is refused or of an event stream that is not UTF-8 pass
// unchanged, as does the TypeError of a transcript member that is not a text.
#pragma once

#include "core/StorefrontPolicy.h"
#include "core/Uuid.h"
#include "platform/http/HttpClient.h"
#include "voice/VoiceProviderConfig.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>

struct VoiceClientOptions {
    // The regional rule the client checks and follows (the process-wide one in the application).
    StorefrontPolicy& storefront;
    http::HttpClientOptions http = {}; // tests trust their loopback server through it
    int headTimeoutMs = 65'000;        // until the response head is complete
    int chunkTimeoutMs = 65'000;       // between two body chunks
    UuidSource* uuids = nullptr;       // request ids; null: system UUIDs
};

class VoiceClient final {
public:
    static constexpr qsizetype maxSpeechCodePoints = 1800;
    static constexpr qsizetype maxWavBytes = 12 * 1024 * 1024;
    static constexpr qsizetype maxDeepseekWavBytes = 8 * 1024 * 1024;
    static constexpr qint64 maxDeepseekDurationMs = 120'000;
    static constexpr qint64 defaultBodyCap = 2 * 1024 * 1024;
    static constexpr qsizetype errorBodyLimit = 4096;

    // `apiKey` as the store returned it.
    VoiceClient(VoiceProviderConfig config, QString apiKey, VoiceClientOptions options);
    VoiceClient(const VoiceClient&) = delete;
    VoiceClient& operator=(const VoiceClient&) = delete;
    // Closes; a running call keeps what it needs until it has ended.
    ~VoiceClient();

    // The audio of the trimmed text: MP3 for openAi and doubao, WAV for mimo and deepseek.
    QCoro::Task<QByteArray> synthesize(QString text);
    // The checked transcript of a WAV file.
    QCoro::Task<QString> transcribe(QByteArray wav);
    // Stops listening to the regional rule and force-closes the connection. Safe at any moment
    // and more than once.
    void close();
    bool isClosed() const;

    // The speech body cap of a dialect.
    static qint64 speechBodyCap(VoiceProtocol protocol);

private:
    // The client's state and the work of its call, held by a running call.
    class Session;
    std::shared_ptr<Session> session_;
};
