/*
 * Sorts a captured exception by rethrowing it and letting the catch clause that takes it pick the
 * answer. The functions hold no state, but each needs a non-null exception_ptr, since rethrowing a
 * null one is undefined.
 */
#include "watch/WatchFailures.h"

#include "api/ApiException.h"
#include "i18n/I18n.h"
#include "platform/http/HttpTypes.h"
#include "search/SearchException.h"
#include "watch/WatchChatException.h"

namespace watchFailures {

void fail(const QString& key) {
    throw WatchChatException(T(key));
}

bool networkFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpException&) {
        return true;
    } catch (const SearchException& e) {
        return e.networkFailure();
    } catch (const ApiException& e) {
        return e.kind() == ApiErrorKind::network;
    } catch (...) {
        return false;
    }
}

// An HTTP client failure has no clause of its own here, so it ends in the generic text, although
// networkFailure() and watchRetrySafe() do look at it.
QString errorText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WatchChatException& e) {
        return e.message();
    } catch (const SearchException& e) {
        return e.message();
    } catch (const ApiException& e) {
        return e.message();
    } catch (...) {
        return T(QStringLiteral("i18n.watch_phone_model_failed"));
    }
}

} // namespace watchFailures

bool watchRetrySafe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpException& e) {
        // Narrower than networkFailure(), which takes any HttpException: another kind counts as a
        // network failure there and still gives false here.
        return e.kind() == http::HttpFailureKind::HostNotFound ||
               e.kind() == http::HttpFailureKind::ConnectionRefused;
    } catch (const SearchException& e) {
        return e.retrySafe();
    } catch (const ApiException& e) {
        return e.retrySafe();
    } catch (...) {
        return false;
    }
}
