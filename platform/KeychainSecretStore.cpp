/*
 * Turns each key store operation into a one-shot QtKeychain job that a coroutine awaits. The
 * methods configure a job and hand it to run, which copies the outcome into a JobResult and
 * resumes them. They then sort the error code: a missing entry is an ordinary answer when reading
 * or removing, and other errors become a SecretStoreException.
 */
#include "platform/KeychainSecretStore.h"

#include "core/Promise.h"
#include "i18n/I18n.h"

#include <qt6keychain/keychain.h>

namespace {

// A copy of the outcome, because the job deletes itself and must not be touched once the caller
// resumes.
struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString value;
};

// Starts the job and resumes the caller when it reports back; the job deletes itself.
Future<JobResult> run(QKeychain::Job* job) {
    auto promise = std::make_shared<Promise<JobResult>>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
        JobResult result;
        result.error = finished->error();
        result.errorText = finished->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
            // After a failed read, and for write and delete jobs, value stays empty.
            if (result.error == QKeychain::NoError) {
                result.value = read->textData();
            }
        }
        promise->set(std::move(result));
    });
    Future<JobResult> future = promise->future();
    job->start();
    return future;
}

[[noreturn]] void fail(const JobResult& result) {
    throw SecretStoreException(F(QStringLiteral("i18n.secure_storage_failed"), {result.errorText}));
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName)
    : serviceName_(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(const QString& entry) {
    auto* job = new QKeychain::ReadPasswordJob(serviceName_);
    job->setKey(entry);
    const JobResult result = co_await run(job);
    // Tested before the general error check, which would turn an absent entry into an exception.
    if (result.error == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (result.error != QKeychain::NoError) {
        fail(result);
    }
    co_return result.value;
}

QCoro::Task<> KeychainSecretStore::store(const QString& entry, const QString& value) {
    auto* job = new QKeychain::WritePasswordJob(serviceName_);
    // entry and value are references; both are last used before the co_await.
    job->setKey(entry);
    job->setTextData(value);
    const JobResult result = co_await run(job);
    if (result.error != QKeychain::NoError) {
        fail(result);
    }
}

QCoro::Task<> KeychainSecretStore::remove(const QString& entry) {
    auto* job = new QKeychain::DeletePasswordJob(serviceName_);
    job->setKey(entry);
    const JobResult result = co_await run(job);
    if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound) {
        fail(result);
    }
}
