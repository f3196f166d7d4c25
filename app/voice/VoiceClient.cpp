/*
 * Turns text into audio and recordings into text through one of four speech services over HTTP.
 * synthesize() and transcribe() check their input first, then a switch on the configured protocol
 * picks path, headers, body and the way the answer is read. Each request passes through send(),
 * which waits for the regional check before it adds the key and contacts the service. The public
 * class is a shell around a shared Session that running calls keep alive, so the owner may go
 * while one is in flight. Closing is final: it fails what is waiting, and later requests are
 * refused.
 */
#include "voice/VoiceClient.h"

#include "core/BaseUrl.h"
#include "core/Json.h"
#include "core/KeepAlive.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Promise.h"
#include "core/Text.h"
#include "voice/Transcript.h"
#include "voice/VoiceAnswers.h"
#include "voice/VoiceDialect.h"
#include "voice/VoiceErrors.h"
#include "voice/VoiceWav.h"

#include <QTimer>

#include <functional>

// File-local helpers, named apart so that no batch of files can see two of them.
namespace voiceClientFile {

// What a 2xx answer brings back: the head and, unless a reader took the chunks, the body.
struct VoiceResponse {
    http::HttpResponseHead head;
    QByteArray body;
};

// Takes each chunk of a 2xx body as it arrives instead of collecting it.
using ChunkReader = std::function<void(QByteArrayView)>;

// A redirect status such as 302 is not a success, so send() treats it as an error answer.
bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// Shared by close() and send(), so a caller sees the same kind of failure whether the client
// closed before the call or during its regional check.
std::exception_ptr closedError() {
    return std::make_exception_ptr(
        http::HttpException(http::HttpFailureKind::Closed, QStringLiteral("The client is closed")));
}

http::MultipartPart wavPart(QByteArray wav) {
    return {QByteArrayLiteral("file"), QByteArrayLiteral("speech.wav"),
            QByteArrayLiteral("audio/wav"), std::move(wav)};
}

// A recording the service can take: a complete RIFF/WAVE file with audio in its data chunk.
bool holdsAudio(const Json& facts) {
    // A missing or non-boolean flag counts as false, so only an explicit true marks the file as
    // cut off. A missing byte count, by contrast, refuses the recording.
    const auto flag = [&](const char* key) {
        const auto found = facts.find(key);
        return found != facts.end() && found->is_boolean() && found->get<bool>();
    };
    const auto actual = facts.find("data_actual_bytes");
    return facts.value("container", std::string()) == "RIFF/WAVE" && actual != facts.end() &&
           actual->is_number_integer() && actual->get<qint64>() != 0 && !flag("data_truncated") &&
           !flag("truncated_chunk");
}

// Zero stands for an unknown length, which passes the duration comparison in transcribe() and
// leaves the byte limit to decide.
qint64 durationMs(const Json& facts) {
    const auto found = facts.find("duration_ms");
    return found != facts.end() && found->is_number_integer() ? found->get<qint64>() : 0;
}

} // namespace voiceClientFile

// Holds everything a call needs after its first wait. The public methods wrap each task with the
// shared pointer, so members stay valid until the last call has ended, even when the VoiceClient
// is gone.
class VoiceClient::Session final {
public:
    Session(VoiceProviderConfig config, QString apiKey, VoiceClientOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QCoro::Task<QByteArray> synthesize(QString text);
    QCoro::Task<QString> transcribe(QByteArray wav);
    void close();
    bool isClosed() const { return closed_; }

private:
    QString root() const;
    QByteArray endpoint(const QString& path) const;
    http::HttpHeader auth() const;
    http::HttpHeader requestId() const;
    QCoro::Task<voiceClientFile::VoiceResponse> json(QString path, Json body,
                                                     QList<http::HttpHeader> headers,
                                                     qint64 maxBytes, QString operation,
                                                     voiceClientFile::ChunkReader reader = {});
    QCoro::Task<voiceClientFile::VoiceResponse> form(QString path,
                                                     std::vector<http::MultipartPart> parts);
    // The one way to the network for json() and form(). The operation must be one of the
    // voiceErrors constants, as it selects the model for the regional check as well as the error
    // text.
    QCoro::Task<voiceClientFile::VoiceResponse> send(http::HttpRequest request, QString operation,
                                                     qint64 maxBytes,
                                                     voiceClientFile::ChunkReader reader);
    QCoro::Task<> requireAllowed(QString model);
    QCoro::Task<QByteArray> readBody(http::HttpStream& stream,
                                     const voiceClientFile::ChunkReader& reader);
    QCoro::Task<QByteArray> readErrorBody(http::HttpStream& stream);
    void storefrontChanged();

    QCoro::Task<QByteArray> speech(QString text);
    QCoro::Task<QString> transcript(QByteArray wav);

    VoiceProviderConfig config_;
    QString apiKey_;
    // Borrowed, not owned: the policy has to outlive the session, which listens to it and asks it
    // before each request. The same holds for a UUID source passed in the options.
    StorefrontPolicy& storefront_;
    int headTimeoutMs_;
    int chunkTimeoutMs_;
    UuidSource& uuids_;
    std::unique_ptr<http::HttpClient> http_;
    QMetaObject::Connection storefrontListener_;
    // The regional check a call waits for; close() fails it, as the HTTP client fails a request.
    std::shared_ptr<Promise<bool>> regionalCheck_;
    // Never goes back to false; a new client is needed after closing.
    bool closed_ = false;
};

VoiceClient::Session::Session(VoiceProviderConfig config, QString apiKey,
                              VoiceClientOptions options)
    : config_(std::move(config))
    , apiKey_(std::move(apiKey))
    , storefront_(options.storefront)
    , headTimeoutMs_(options.headTimeoutMs)
    , chunkTimeoutMs_(options.chunkTimeoutMs)
    , uuids_(options.uuids != nullptr ? *options.uuids : systemUuids())
    , http_(std::make_unique<http::HttpClient>(std::move(options.http))) {
    // The lambda captures a bare this and has no context object that would end the connection by
    // itself, so the handle is kept and disconnected by hand.
    storefrontListener_ =
        QObject::connect(&storefront_, &StorefrontPolicy::changed, [this] { storefrontChanged(); });
}

// Without this, a later policy change would call into a destroyed session. Disconnecting again
// after close() does no harm.
VoiceClient::Session::~Session() {
    QObject::disconnect(storefrontListener_);
}

VoiceClient::VoiceClient(VoiceProviderConfig config, QString apiKey, VoiceClientOptions options)
    : session_(std::make_shared<Session>(std::move(config), std::move(apiKey), options)) {}

// Does not wait for running calls: they fail through the close, and the session goes with the last
// of them.
VoiceClient::~VoiceClient() {
    session_->close();
}

QCoro::Task<QByteArray> VoiceClient::synthesize(QString text) {
    return keepAlive(session_, session_->synthesize(std::move(text)));
}

QCoro::Task<QString> VoiceClient::transcribe(QByteArray wav) {
    return keepAlive(session_, session_->transcribe(std::move(wav)));
}

void VoiceClient::close() {
    session_->close();
}

bool VoiceClient::isClosed() const {
    return session_->isClosed();
}

// Limits the bytes of the whole answer, not the length of the decoded audio: for mimo 20 * 1024 *
// 1024 = 20,971,520 bytes. The final return serves only a value outside the four listed protocols.
qint64 VoiceClient::speechBodyCap(VoiceProtocol protocol) {
    switch (protocol) {
    case VoiceProtocol::openAi:
    case VoiceProtocol::deepseek:
        return 16 * 1024 * 1024;
    case VoiceProtocol::mimo:
        return 20 * 1024 * 1024;
    case VoiceProtocol::doubao:
        return 24 * 1024 * 1024;
    }
    return defaultBodyCap;
}

void VoiceClient::Session::close() {
    // Set first, so that code resumed by the steps below already finds the client closed.
    closed_ = true;
    QObject::disconnect(storefrontListener_);
    http_->close();
    // Taking the pointer out makes a second close() find nothing to fail. The timer's lambda holds
    // its own reference, so the promise survives even if the session is destroyed before the next
    // turn.
    if (std::shared_ptr<Promise<bool>> pending = std::exchange(regionalCheck_, nullptr)) {
        // The waiting call resumes on the next turn, as it would for a closed request.
        QTimer::singleShot(0, [pending] { pending->setException(voiceClientFile::closedError()); });
    }
}

void VoiceClient::Session::storefrontChanged() {
    // Both models count, whichever one a running call uses: if only the speech model becomes
    // blocked, transcription through this client ends too.
    if (storefront_.blocks(config_.baseUrl, config_.asrModel) ||
        storefront_.blocks(config_.baseUrl, config_.ttsModel)) {
        close();
    }
}

QString VoiceClient::Session::root() const {
    return validateBaseUrl(config_.baseUrl);
}

QByteArray VoiceClient::Session::endpoint(const QString& path) const {
    // The path is appended as it stands, so each path literal brings its own leading slash.
    return (root() + path).toUtf8();
}

http::HttpHeader VoiceClient::Session::auth() const {
    return {voiceProtocol::keyHeaderName(config_.protocol).toLatin1(),
            voiceProtocol::keyHeaderValue(config_.protocol, apiKey_).toUtf8()};
}

// Takes the next UUID from the source at each call, so it is called once per request. Only the two
// doubao branches send it.
http::HttpHeader VoiceClient::Session::requestId() const {
    return {QByteArrayLiteral("X-Api-Request-Id"), uuids_.next().toLatin1()};
}

QCoro::Task<voiceClientFile::VoiceResponse>
VoiceClient::Session::json(QString path, Json body, QList<http::HttpHeader> headers,
                           qint64 maxBytes, QString operation,
                           voiceClientFile::ChunkReader reader) {
    http::HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = endpoint(path);
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    // The caller's headers follow the content type; the key header is not among them, because
    // send() adds it after the regional check.
    request.headers.append(headers);
    request.body = json::encode(std::move(body));
    co_return co_await send(std::move(request), std::move(operation), maxBytes, std::move(reader));
}

QCoro::Task<voiceClientFile::VoiceResponse>
VoiceClient::Session::form(QString path, std::vector<http::MultipartPart> parts) {
    http::HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = endpoint(path);
    // No Content-Type is set here, unlike in json(): the parts go to the HTTP client unencoded, so
    // the boundary that header must name is not known yet.
    request.parts = std::move(parts);
    // Both callers upload a recording, so the operation is fixed and the regional check uses the
    // transcription model.
    QString operation = voiceErrors::transcriptionOperation;
    voiceClientFile::ChunkReader collect;
    co_return co_await send(std::move(request), std::move(operation), defaultBodyCap,
                            std::move(collect));
}

// Waits on a promise instead of on the policy directly. Either the separate check settles it or
// close() does, so the caller can be released while the policy is still working.
QCoro::Task<> VoiceClient::Session::requireAllowed(QString model) {
    auto outcome = std::make_shared<Promise<bool>>();
    Future<bool> allowed = outcome->future();
    regionalCheck_ = outcome;
    // A phone's check waits for the native side; it runs apart so that close() need not wait.
    auto check = [policy = &storefront_, baseUrl = config_.baseUrl, model,
                  outcome]() -> QCoro::Task<> {
        // The lambda works on copies and the policy pointer, never on the session, because the
        // check may finish after the session is gone.
        try {
            std::optional<QString> checkedModel = model;
            QString checkedUrl = baseUrl;
            co_await policy->requireAllowed(std::move(checkedUrl), std::move(checkedModel));
            outcome->set(true);
        } catch (...) {
            // Every failure has to reach the promise; otherwise the call waiting on it would not
            // resume until the client is closed.
            outcome->setException(std::current_exception());
        }
    };
    launch(logVoice, "regional check", std::move(check));
    try {
        co_await allowed;
    } catch (const StorefrontRestrictedException&) {
        // Only a regional refusal gets this text. Other failures, including the one set by
        // close(), pass on unchanged.
        throw voiceErrors::failure("i18n.openai_storefront_unavailable");
    }
    // Another call may have stored its own check here in the meantime. Clearing that one would put
    // it out of reach of close(), so only this call's own promise is removed.
    if (regionalCheck_ == outcome) {
        regionalCheck_.reset();
    }
}

QCoro::Task<voiceClientFile::VoiceResponse>
VoiceClient::Session::send(http::HttpRequest request, QString operation, qint64 maxBytes,
                           voiceClientFile::ChunkReader reader) {
    if (closed_) {
        // A closed client refuses as its HTTP client does, whatever the regional rule says now.
        std::rethrow_exception(voiceClientFile::closedError());
    }
    // Any operation other than transcription is checked against the speech model.
    QString model =
        operation == voiceErrors::transcriptionOperation ? config_.asrModel : config_.ttsModel;
    co_await requireAllowed(std::move(model));
    // The HTTP client never follows a redirect; a closed one fails the request at its head.
    request.headers.append(auth());
    request.timeouts.headMs = headTimeoutMs_;
    request.timeouts.bodyGapMs = chunkTimeoutMs_;
    request.maxBodyBytes = maxBytes;
    http::HttpStream stream = http_->send(std::move(request));
    voiceClientFile::VoiceResponse response;
    response.head = co_await stream.head();
    const int status = response.head.status;
    if (voiceClientFile::isSuccess(status)) {
        response.body = co_await readBody(stream, reader);
        co_return response;
    }
    // The error body is read only for the service's error code; the message is built from that,
    // the operation and the HTTP status.
    const QByteArray errorBody = co_await readErrorBody(stream);
    throw voiceErrors::httpFailed(operation, status, voiceAnswers::errorCode(errorBody, apiKey_));
}

// With a reader the returned body stays empty. An exception thrown by the reader leaves the loop
// and ends the call before the rest is read.
QCoro::Task<QByteArray> VoiceClient::Session::readBody(http::HttpStream& stream,
                                                       const voiceClientFile::ChunkReader& reader) {
    QByteArray body;
    while (std::optional<QByteArray> chunk = co_await stream.next()) {
        if (reader) {
            reader(*chunk);
        } else {
            body.append(*chunk);
        }
    }
    // The loop also ends when the size cap stops the stream, so this has to be asked before the
    // body counts as complete. Otherwise a cut answer would be returned as whole audio or parsed
    // as a whole document.
    if (stream.capExceeded()) {
        stream.cancel();
        throw voiceErrors::failure("i18n.voice_service_response_is_too");
    }
    co_return body;
}

QCoro::Task<QByteArray> VoiceClient::Session::readErrorBody(http::HttpStream& stream) {
    QByteArray kept;
    while (kept.size() < errorBodyLimit) {
        const std::optional<QByteArray> chunk = co_await stream.next();
        if (!chunk) {
            break;
        }
        // Cuts instead of refusing: with a limit of 100 and 90 bytes kept, a chunk of 30 adds its
        // first 10 and the loop ends. Whatever is left of the answer is then cancelled.
        kept.append(chunk->left(errorBodyLimit - kept.size()));
    }
    stream.cancel();
    co_return kept;
}

QCoro::Task<QByteArray> VoiceClient::Session::synthesize(QString text) {
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty()) {
        throw voiceErrors::failure("i18n.no_text_to_read_aloud");
    }
    // Counts code points, not UTF-16 units: ten emoji outside the basic plane count as 10 although
    // QString::size() gives 20. The trimmed text is both measured and sent.
    if (text::codePointLength(trimmed) > maxSpeechCodePoints) {
        throw voiceErrors::failure("i18n.message_too_long_choose_shorter");
    }
    if (text::isBlank(apiKey_)) {
        throw voiceErrors::failure("i18n.voice_service_api_key");
    }
    co_return co_await speech(trimmed);
}

QCoro::Task<QByteArray> VoiceClient::Session::speech(QString text) {
    const qint64 cap = speechBodyCap(config_.protocol);
    Json body = voiceAnswers::speechBody(config_, text);
    QString operation = voiceErrors::speechOperation;
    QList<http::HttpHeader> headers;
    // The answers differ in form: openAi sends audio that is returned unchanged, mimo a document
    // the audio is taken from, doubao a stream of events, and deepseek bare samples that still
    // need a WAV header.
    switch (config_.protocol) {
    case VoiceProtocol::openAi: {
        QString path = QStringLiteral("/audio/speech");
        const voiceClientFile::VoiceResponse response = co_await json(
            std::move(path), std::move(body), std::move(headers), cap, std::move(operation));
        if (response.body.isEmpty()) {
            throw voiceErrors::failure("i18n.voice_service_returned_no_audio");
        }
        co_return response.body;
    }
    case VoiceProtocol::mimo: {
        QString path = QStringLiteral("/chat/completions");
        const voiceClientFile::VoiceResponse response = co_await json(
            std::move(path), std::move(body), std::move(headers), cap, std::move(operation));
        co_return voiceAnswers::mimoSpeechAudio(response.body);
    }
    case VoiceProtocol::doubao: {
        QString path = QStringLiteral("/api/v3/tts/unidirectional/sse");
        headers = {{QByteArrayLiteral("X-Api-Resource-Id"), config_.ttsModel.toUtf8()},
                   requestId()};
        // The events are read as they arrive, so a failing one ends the call at once.
        auto events = std::make_shared<voiceAnswers::DoubaoSpeechEvents>(apiKey_);
        // The lambda shares ownership of the parser, so this frame can still call finish() on it
        // after the reader was moved into the request.
        voiceClientFile::ChunkReader reader = [events](QByteArrayView chunk) {
            events->feed(chunk);
        };
        // The response is dropped because the reader took the body; the audio comes from finish()
        // once the stream has ended.
        co_await json(std::move(path), std::move(body), std::move(headers), cap,
                      std::move(operation), std::move(reader));
        co_return events->finish();
    }
    case VoiceProtocol::deepseek: {
        QString path = QStringLiteral("/tools/tts");
        const voiceClientFile::VoiceResponse response = co_await json(
            std::move(path), std::move(body), std::move(headers), cap, std::move(operation));
        if (response.body.isEmpty()) {
            throw voiceErrors::failure("i18n.voice_service_returned_no_audio");
        }
        // A 16-bit sample takes two bytes, so an odd count means a sample was cut in half: 48,001
        // bytes are refused, while 48,000 hold 24,000 samples.
        if (response.body.size() % 2 != 0) {
            throw voiceErrors::failure("i18n.voice_service_returned_invalid_audio");
        }
        co_return pcm16VoiceWav(response.body, 24000);
    }
    }
    throw voiceErrors::failure("i18n.voice_service_returned_no_audio");
}

QCoro::Task<QString> VoiceClient::Session::transcribe(QByteArray wav) {
    // The size is checked before the file is examined, so an oversized recording costs no parsing.
    if (wav.isEmpty() || wav.size() > maxWavBytes) {
        throw voiceErrors::failure("i18n.recording_empty_or_too_large");
    }
    if (text::isBlank(apiKey_)) {
        throw voiceErrors::failure("i18n.voice_service_api_key");
    }
    const Json facts = voiceWavDiagnostics(wav);
    if (!voiceClientFile::holdsAudio(facts)) {
        throw voiceErrors::failure("i18n.recording_contains_no_valid_audio");
    }
    // Either limit alone refuses the recording. The length comes from the facts gathered above, so
    // this check has to follow them.
    if (config_.protocol == VoiceProtocol::deepseek &&
        (wav.size() > maxDeepseekWavBytes ||
         voiceClientFile::durationMs(facts) > maxDeepseekDurationMs)) {
        throw voiceErrors::failure("i18n.deepseek_recording_limit");
    }
    const QString text = co_await transcript(std::move(wav));
    // All four protocols meet here, so the rules for an acceptable transcript apply whichever
    // service produced the text.
    co_return validateTranscript(text);
}

QCoro::Task<QString> VoiceClient::Session::transcript(QByteArray wav) {
    QString operation = voiceErrors::transcriptionOperation;
    switch (config_.protocol) {
    case VoiceProtocol::openAi: {
        QString path = QStringLiteral("/audio/transcriptions");
        std::vector<http::MultipartPart> parts;
        // The empty file name and content type make this a plain form field next to the uploaded
        // file.
        parts.push_back({QByteArrayLiteral("model"), {}, {}, config_.asrModel.toUtf8()});
        parts.push_back(voiceClientFile::wavPart(std::move(wav)));
        const voiceClientFile::VoiceResponse response =
            co_await form(std::move(path), std::move(parts));
        co_return voiceAnswers::textMember(voiceAnswers::decode(response.body));
    }
    case VoiceProtocol::mimo: {
        QString path = QStringLiteral("/chat/completions");
        Json body = voiceAnswers::mimoTranscriptionBody(config_.asrModel, wav);
        // The request body already carries the recording, so this frame lets go of its own bytes
        // before the long wait for the answer.
        wav.clear();
        QList<http::HttpHeader> headers;
        const voiceClientFile::VoiceResponse response =
            co_await json(std::move(path), std::move(body), std::move(headers), defaultBodyCap,
                          std::move(operation));
        co_return voiceAnswers::mimoTranscript(voiceAnswers::decode(response.body));
    }
    case VoiceProtocol::doubao: {
        QString path = QStringLiteral("/api/v3/auc/bigmodel/recognize/flash");
        Json body = voiceAnswers::doubaoTranscriptionBody(wav);
        wav.clear();
        QList<http::HttpHeader> headers = {
            {QByteArrayLiteral("X-Api-Resource-Id"), config_.asrModel.toUtf8()},
            requestId(),
            {QByteArrayLiteral("X-Api-Sequence"), QByteArrayLiteral("-1")}};
        const voiceClientFile::VoiceResponse response =
            co_await json(std::move(path), std::move(body), std::move(headers), defaultBodyCap,
                          std::move(operation));
        // Stays empty when the header is missing, which lets the parser tell a missing status from
        // an empty one. The parser gets it with the body because the HTTP status alone does not
        // settle the outcome here.
        std::optional<QByteArray> status;
        if (response.head.hasHeader("x-api-status-code")) {
            status = response.head.header("x-api-status-code");
        }
        co_return voiceAnswers::doubaoTranscript(status, response.body, apiKey_);
    }
    case VoiceProtocol::deepseek: {
        QString path = QStringLiteral("/tools/asr");
        std::vector<http::MultipartPart> parts;
        // No model is sent to this service, yet config_.asrModel still counts in the regional
        // check.
        parts.push_back(voiceClientFile::wavPart(std::move(wav)));
        const voiceClientFile::VoiceResponse response =
            co_await form(std::move(path), std::move(parts));
        co_return voiceAnswers::textMember(voiceAnswers::decode(response.body));
    }
    }
    // Reached only for a value outside the four protocols; the empty text then goes through
    // validateTranscript() like any other.
    co_return QString();
}
