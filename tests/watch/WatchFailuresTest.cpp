// How the watch reads a failure: whether the network failed and whether a retry is safe.
#include "watch/WatchFailures.h"

#include "api/ApiException.h"
#include "core/Errors.h"
#include "platform/http/HttpTypes.h"
#include "search/SearchException.h"
#include "voice/VoiceException.h"
#include "watch/WatchChatException.h"

#include <gtest/gtest.h>

namespace {

// Makes the pointer without a throw in the test. `E` is deduced from the argument, so the stored
// exception keeps its concrete type, which the functions under test need to tell the cases apart.
template <typename E> std::exception_ptr failureOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Only the kind and the system error vary between the cases; text, flag and the empty optional are
// fixed, so a different verdict can come from nothing else. An `osError` of 0 stands for a failure
// that carries no system code.
http::HttpException httpFailure(http::HttpFailureKind kind, int osError = 0) {
    return http::HttpException(kind, QStringLiteral("transport"), false, std::nullopt, osError);
}

} // namespace

TEST(WatchFailures, NetworkFailureAndRetrySafetyByMeaning) {
    using Kind = http::HttpFailureKind;
    // The two verdicts have their own columns because they differ: a time-out is a network
    // failure, yet a retry is not safe, since the request may already have reached the server.
    struct Case {
        const char* name;
        std::exception_ptr failure;
        bool network;
        bool retrySafe;
    };
    // Of the transport kinds here, a refused connection and an unknown host are retry-safe: no
    // connection was made, so no request was sent. Code 61 under ConnectFailed gives network true
    // and retry false, so the kind decides and not the number. Model and search failures bring
    // their own flags: the same ApiException of kind network is retry-safe with `true` as its last
    // argument and not without it.
    const Case cases[] = {
        {"refused connection", failureOf(httpFailure(Kind::ConnectionRefused, 111)), true, true},
        {"name not found", failureOf(httpFailure(Kind::HostNotFound)), true, true},
        {"Darwin's code 61 on another kind", failureOf(httpFailure(Kind::ConnectFailed, 61)), true,
         false},
        {"time-out", failureOf(httpFailure(Kind::Timeout)), true, false},
        {"TLS", failureOf(httpFailure(Kind::Tls)), true, false},
        {"reset", failureOf(httpFailure(Kind::ConnectionReset)), true, false},
        {"closed early", failureOf(httpFailure(Kind::ClosedEarly)), true, false},
        {"blocked address", failureOf(httpFailure(Kind::Blocked)), true, false},
        {"closed client", failureOf(httpFailure(Kind::Closed)), true, false},
        {"model network, retry-safe",
         failureOf(ApiException(QStringLiteral("n"), ApiErrorKind::network, std::nullopt, true)),
         true, true},
        {"model network without its flag",
         failureOf(ApiException(QStringLiteral("n"), ApiErrorKind::network)), true, false},
        {"model authentication", failureOf(ApiException(QStringLiteral("a"), ApiErrorKind::auth)),
         false, false},
        {"search network, retry-safe", failureOf(SearchException(QStringLiteral("s"), true, true)),
         true, true},
        {"search refusal", failureOf(SearchException(QStringLiteral("s"))), false, false},
        {"watch failure", failureOf(WatchChatException(QStringLiteral("w"))), false, false},
        {"voice failure", failureOf(VoiceException(QStringLiteral("v"))), false, false},
        {"store failure", failureOf(StateError(QStringLiteral("db"))), false, false},
        {"not an application failure", failureOf(std::runtime_error("x")), false, false},
    };
    for (const Case& c : cases) {
        // Both questions are put to the same exception pointer, so reading it once must leave it
        // usable for the second call.
        EXPECT_EQ(watchFailures::networkFailure(c.failure), c.network) << c.name;
        EXPECT_EQ(watchRetrySafe(c.failure), c.retrySafe) << c.name;
    }
}

// These three types have their own message passed on unchanged; the loop below covers types whose
// message is withheld.
TEST(WatchFailures, ErrorTextsAreTheWatchModelAndSearchMessagesElseTheGenericOne) {
    EXPECT_EQ(watchFailures::errorText(failureOf(WatchChatException(QStringLiteral("w")))), "w");
    EXPECT_EQ(watchFailures::errorText(failureOf(ApiException(QStringLiteral("a")))), "a");
    EXPECT_EQ(watchFailures::errorText(failureOf(SearchException(QStringLiteral("s")))), "s");
    // Each of these carries a text of its own, such as "SQLite said something" or "transport", and
    // the comparison shows that none of it reaches the watch.
    for (const std::exception_ptr& other :
         {failureOf(StateError(QStringLiteral("SQLite said something"))),
          failureOf(httpFailure(http::HttpFailureKind::Tls)),
          failureOf(VoiceException(QStringLiteral("v")))}) {
        EXPECT_EQ(watchFailures::errorText(other), QStringLiteral("i18n.watch_phone_model_failed"));
    }
}
