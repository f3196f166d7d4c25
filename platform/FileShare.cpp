/*
 * Reports sharing as unavailable and fails every attempt.
 */
#include "platform/FileShare.h"

#include "core/Errors.h"

namespace {

class NoFileShare final : public FileShare {
public:
    bool available() const override { return false; }
    QCoro::Task<> share(QString, QString, std::optional<QRect>) override {
        throw StateError(QStringLiteral("no share sheet on this platform"));
        // Never reached, but it makes share a coroutine, so the StateError surfaces at the
        // co_await.
        co_return;
    }
};

} // namespace

FileShare& systemFileShare() {
    static NoFileShare share;
    return share;
}
