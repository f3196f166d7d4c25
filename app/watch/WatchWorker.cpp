/*
 * Serves the calls that the native watch side makes on the worker channel, and reports to it on
 * the same channel. Starting sets the call handler and then announces readiness. Each accepted
 * call refreshes the language, gets a processor of its own and has its request matched to one
 * operation; results go back as calls that carry the request's id. A failure goes out as a
 * published error payload, or as the answer of the call itself for config and turn requests.
 * Handler and running calls share ownership of the collaborators and do not depend on the worker
 * object.
 */
#include "watch/WatchWorker.h"

#include "api/ApiException.h"
#include "core/AppPreferences.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "i18n/I18n.h"
#include "search/SearchException.h"
#include "voice/VoiceException.h"
#include "watch/WatchChannels.h"
#include "watch/WatchChatException.h"
#include "watch/WatchFailures.h"
#include "watch/WatchRequest.h"

#include <variant>

namespace {

using WatchWorkerShared = std::shared_ptr<const WatchWorkerParts>;

// Merges the lambdas given to std::visit into one callable by inheriting their call operators. A
// request type left without an arm does not compile, so a new kind must be given one in
// serveWatchRequest.
template <class... Arms> struct WatchRequestArms : Arms... { using Arms::operator()...; };
template <class... Arms> WatchRequestArms(Arms...) -> WatchRequestArms<Arms...>;

// The text the watch shows for a failed request. The store's format and state failures carry
// final texts too, but only the answer of a failed call passes them on: in a payload they
// would stand beside the texts of the operation's own failures.
QString watchFailureText(std::exception_ptr failure, bool storeTexts) {
    // Rethrown only to pick the text by type. A format or state failure with storeTexts false
    // leaves its handler without returning and ends at the general text, as does a type not
    // listed: a FormatException from a config call shows its own message, one from an audio turn
    // the general one.
    try {
        std::rethrow_exception(failure);
    } catch (const WatchChatException& e) {
        return e.message();
    } catch (const VoiceException& e) {
        return e.message();
    } catch (const SearchException& e) {
        return e.message();
    } catch (const ApiException& e) {
        return e.message();
    } catch (const FormatException& e) {
        if (storeTexts) {
            return e.message();
        }
    } catch (const StateError& e) {
        if (storeTexts) {
            return e.message();
        }
    } catch (...) {
    }
    return T(QStringLiteral("i18n.watch_phone_request_failed"));
}

// Copied as one block: a range of chars would be converted byte by byte.
Json watchBytes(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return Json::binary(Json::binary_t::container_type(data, data + bytes.size()));
}

// An object with room for its entries: a growing one copies every entry it holds, speech too.
Json watchObjectFor(std::size_t entries) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(entries);
    return object;
}

// Throws when the native side did not accept the call.
void requireAccepted(const MethodResponse& response, const QString& method) {
    if (response.kind != MethodResponse::Kind::success) {
        throw StateError(QStringLiteral("The watch side refused %1 (%2).")
                             .arg(method, response.kind == MethodResponse::Kind::error
                                              ? response.code
                                              : QStringLiteral("not implemented")));
    }
}

QCoro::Task<> publishWatchPayload(BinaryMessenger& messenger, QString id, bool remote,
                                  Json payload) {
    // Room for the payload's entries plus id and remote: three entries need at most five. The
    // values are moved out of payload, so audio is not copied here.
    Json sent = watchObjectFor(payload.size() + 2);
    sent["id"] = json::toStd(id);
    if (remote) {
        sent["remote"] = true;
    }
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        sent[it.key()] = std::move(it.value());
    }
    MethodChannel channel(messenger, watchChannels::worker::name);
    auto publishing = channel.invokeMethod(watchChannels::worker::publish, std::move(sent));
    const MethodResponse response = co_await std::move(publishing);
    requireAccepted(response, watchChannels::worker::publish);
}

// The entries of the preferences stand directly in the payload beside kind, while the
// configuration, when asked for, is one nested entry. Publishing comes after both reads, so
// nothing goes out if either fails.
QCoro::Task<> publishWatchPreferences(WatchOperations& processor, WatchPublish publish,
                                      bool withConfiguration) {
    std::optional<Json> configuration;
    if (withConfiguration) {
        auto building = processor.configuration(true);
        configuration = co_await std::move(building);
    }
    auto reading = processor.preferences();
    const Json preferences = co_await std::move(reading);
    Json payload = Json::object();
    payload["kind"] = "preferences";
    for (auto it = preferences.begin(); it != preferences.end(); ++it) {
        payload[it.key()] = it.value();
    }
    if (configuration) {
        payload["configuration"] = std::move(*configuration);
    }
    auto publishing = publish(std::move(payload));
    co_await std::move(publishing);
}

// The keyed configuration goes to the native side only, as the bytes of its JSON text.
QCoro::Task<> sendWatchConfig(WatchOperations& processor, BinaryMessenger& messenger, QString id,
                              Json nodeId) {
    // The result leaves through sendConfig and not through publish, so a failure here is answered
    // as the failure of the call.
    auto building = processor.configuration(true);
    const Json configuration = co_await std::move(building);
    Json arguments = Json::object();
    arguments["id"] = json::toStd(id);
    arguments["nodeId"] = std::move(nodeId);
    arguments["payload"] = watchBytes(json::dump(configuration));
    MethodChannel channel(messenger, watchChannels::worker::name);
    auto sending = channel.invokeMethod(watchChannels::worker::sendConfig, std::move(arguments));
    const MethodResponse response = co_await std::move(sending);
    requireAccepted(response, watchChannels::worker::sendConfig);
}

QCoro::Task<> publishWatchTranscript(WatchOperations& processor, WatchPublish publish,
                                     QByteArray audio) {
    auto transcribing = processor.remoteTranscribe(std::move(audio));
    const QString transcript = co_await std::move(transcribing);
    Json payload = Json::object();
    payload["stage"] = "complete";
    payload["transcript"] = json::toStd(transcript);
    auto publishing = publish(std::move(payload));
    co_await std::move(publishing);
}

QCoro::Task<> publishWatchSpeech(WatchOperations& processor, WatchPublish publish, QString text) {
    auto speaking = processor.remoteSpeak(std::move(text));
    const WatchSpeech speech = co_await std::move(speaking);
    Json payload = watchObjectFor(3);
    payload["stage"] = "complete";
    payload["audio"] = watchBytes(speech.audio);
    payload["audioFormat"] = json::toStd(speech.format);
    auto publishing = publish(std::move(payload));
    co_await std::move(publishing);
}

// Not a coroutine itself: it picks the operation and returns its task. Some operations keep
// references to the processor and messenger, so the caller must hold these until the task has
// ended, as dispatchWatchCall does by awaiting it. The arms may capture by reference only because
// they are plain functions that return a task; a coroutine arm would resume after the visitor is
// gone.
QCoro::Task<> serveWatchRequest(WatchOperations& processor, const WatchRequest& request,
                                const WatchPublish& publish, BinaryMessenger& messenger,
                                const QString& id) {
    WatchOperations& p = processor;
    return std::visit(
        WatchRequestArms{
            [&](const WatchAudioRequest& r) {
                return p.process(r.audio, r.autoSend, publish, r.speak);
            },
            [&](const WatchConfirmRequest& r) {
                return p.sendTranscript(r.transcript, publish, r.speak);
            },
            [&](const WatchAppleConfigurationRequest&) {
                return publishWatchPreferences(p, publish, true);
            },
            [&](const WatchApplePreferencesRequest&) {
                return publishWatchPreferences(p, publish, false);
            },
            [&](const WatchConfigRequest& r) {
                return sendWatchConfig(p, messenger, id, r.nodeId);
            },
            [&](const WatchTurnRequest& r) { return p.syncTurn(r.turn); },
            [&](const WatchRemoteAsrRequest& r) {
                return publishWatchTranscript(p, publish, r.audio);
            },
            [&](const WatchRemoteChatRequest& r) {
                return p.remoteReply(r.history, r.providerId, r.model, publish, r.requireComplete,
                                     r.searchEnabled, r.searchProviderId);
            },
            [&](const WatchRemoteTtsRequest& r) { return publishWatchSpeech(p, publish, r.text); },
            [](const WatchUnknownRequest&) -> QCoro::Task<> {
                throw WatchChatException(T(QStringLiteral("i18n.invalid_watch_request")));
            }},
        request);
}

// Runs before a request is served because failure texts are translated while it runs. A failed
// load is only logged, and the request goes on.
QCoro::Task<> refreshWatchLanguage(AppPreferences& preferences) {
    try {
        auto loading = preferences.loadLocalization();
        co_await std::move(loading);
    } catch (...) {
        logSwallowed(logWatch(), "watch language", std::current_exception());
    }
}

MethodResponse failedWatchCall(std::exception_ptr failure) {
    return MethodResponse::error(WatchWorker::failedCode, watchFailureText(failure, true));
}

QCoro::Task<MethodResponse> dispatchWatchCall(WatchWorkerShared parts, QString method,
                                              Json arguments) {
    if (method != watchChannels::worker::process) {
        co_return MethodResponse::notImplemented();
    }
    const std::optional<WatchRequestHeader> header = readWatchRequestHeader(arguments);
    // Without a header there is no id to publish an error under, so the answer of the call has to
    // tell it.
    if (!header) {
        co_return MethodResponse::error(QStringLiteral("malformed_call"));
    }
    auto refreshing = refreshWatchLanguage(parts->preferences);
    co_await std::move(refreshing);
    // One processor for each call, alive until the coroutine returns, which is after the operation
    // has ended.
    const std::unique_ptr<WatchOperations> processor = parts->processors();
    const WatchPublish publish = [parts, id = header->id,
                                  remote = isRemoteWatchKind(header->kind)](Json payload) {
        return publishWatchPayload(parts->messenger, id, remote, std::move(payload));
    };
    std::exception_ptr failure;
    // Reading the request stands inside the try block too, so a failure to read it is reported in
    // the same way as a failed operation.
    try {
        const WatchRequest request = readWatchRequest(header->kind, arguments);
        auto serving =
            serveWatchRequest(*processor, request, publish, parts->messenger, header->id);
        co_await std::move(serving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return MethodResponse::success();
    }
    logSwallowed(logWatch(), "watch request", failure);
    // The operations of these two kinds publish nothing, so the caller learns of the failure from
    // the answer. The other kinds get an error payload instead, and their call then counts as a
    // success, since the failure has been delivered.
    if (header->kind == QLatin1String("config") || header->kind == QLatin1String("turn")) {
        co_return failedWatchCall(failure);
    }
    Json payload = Json::object();
    payload["stage"] = "error";
    payload["error"] = json::toStd(watchFailureText(failure, false));
    payload["networkFailure"] = watchFailures::networkFailure(failure);
    payload["retrySafe"] = watchRetrySafe(failure);
    std::exception_ptr publishFailure;
    try {
        auto publishing = publish(std::move(payload));
        co_await std::move(publishing);
    } catch (...) {
        publishFailure = std::current_exception();
    }
    // When the error payload itself could not be delivered, the call fails with the text of that
    // second failure and not of the first.
    if (publishFailure) {
        co_return failedWatchCall(publishFailure);
    }
    co_return MethodResponse::success();
}

QCoro::Task<> announceWatchReady(WatchWorkerShared parts) {
    auto refreshing = refreshWatchLanguage(parts->preferences);
    co_await std::move(refreshing);
    MethodChannel channel(parts->messenger, watchChannels::worker::name);
    auto announcing = channel.invokeMethod(watchChannels::worker::ready);
    const MethodResponse response = co_await std::move(announcing);
    requireAccepted(response, watchChannels::worker::ready);
}

} // namespace

// channel_ is made from parts_->messenger, so parts_ must be initialised first; the order of
// declaration in the class decides that, not this list.
WatchWorker::WatchWorker(WatchWorkerParts parts)
    : parts_(std::make_shared<const WatchWorkerParts>(std::move(parts)))
    , channel_(parts_->messenger, watchChannels::worker::name) {}

void WatchWorker::start() {
    // Set before ready is announced, because the native side may call as soon as it hears it. The
    // lambda holds parts and not this, so a call in progress does not need the worker.
    channel_.setMethodCallHandler([parts = parts_](const QString& method, const Json& arguments) {
        return dispatchWatchCall(parts, method, arguments);
    });
    launch(logWatch, "watch ready", [parts = parts_] { return announceWatchReady(parts); });
}

QCoro::Task<> WatchWorker::announceReady() {
    return announceWatchReady(parts_);
}

QCoro::Task<> WatchWorker::refreshLanguage() {
    return refreshWatchLanguage(parts_->preferences);
}

QCoro::Task<MethodResponse> WatchWorker::dispatch(QString method, Json arguments) {
    return dispatchWatchCall(parts_, std::move(method), std::move(arguments));
}

// The returned worker is already listening, though its ready announcement may still be under way;
// the caller owns it.
std::unique_ptr<WatchWorker> startWatchWorker(WatchWorkerParts parts) {
    auto worker = std::make_unique<WatchWorker>(std::move(parts));
    worker->start();
    return worker;
}
