/*
 * picture() answers at once from entries_ and, when that holds no picture wide enough, has start()
 * decode the address in a coroutine that stores the outcome and emits decoded(). running_ holds
 * the keys being decoded, so a key has one decode at a time, even when a wider request comes
 * meanwhile. The signal carries the key alone, so a view that got pending calls picture() again to
 * fetch the result.
 */
#include "chat/DataImageCache.h"

#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"

#include <QCryptographicHash>

DataImageCache::DataImageCache(QObject* parent)
    : QObject(parent)
    , entries_(costLimitKb) {}

DataImageCache& DataImageCache::instance() {
    static DataImageCache cache;
    return cache;
}

QByteArray DataImageCache::keyOf(const QString& address) {
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(address.constData()),
                       address.size() * qsizetype(sizeof(QChar))),
        QCryptographicHash::Sha256);
}

DataImageCache::Lookup DataImageCache::picture(const QByteArray& key, const QString& address,
                                               int width) {
    Lookup found;
    if (const Entry* entry = entries_.object(key)) {
        // A null image is a remembered failure: the answer has neither picture nor pending, and no
        // decode starts.
        if (entry->image.isNull())
            return found;
        found.picture = entry->image;
        found.whole = entry->whole;
        // An entry 400 wide and not whole answers a request for 300 as it is; a request for 800
        // gets it too, but with pending set while a wider decode runs.
        if (entry->whole || entry->image.width() >= width)
            return found;
    }
    found.pending = true;
    if (!running_.contains(key))
        start(address, key, width);
    return found;
}

void DataImageCache::start(const QString& address, const QByteArray& key, int width) {
    running_.insert(key);
    launch(logChat, "inline image", [this, address, key, width]() -> QCoro::Task<> {
        const Guard guard(this);
        std::optional<markdown::DataPicture> result;
        try {
            auto loading = markdown::loadDataImage(address, width);
            result = co_await std::move(loading);
        } catch (...) {
            logSwallowed(logChat(), "inline image", std::current_exception());
        }
        // The cache may be destroyed during the await, so no member is touched before this check.
        if (!guard)
            co_return;
        running_.remove(key);
        Entry* before = entries_.object(key);
        if (!result && before != nullptr && !before->image.isNull()) {
            // A wider decode failed: the narrower picture is as wide as it gets.
            before->whole = true;
        } else {
            // The cost is in KiB: 800 by 600 pixels at 4 bytes make 1875, and a null image counts
            // as 1. QCache deletes an entry it refuses, so the placeholder has to be a new one.
            auto* entry = new Entry;
            if (result) {
                entry->image = std::move(result->image);
                entry->whole = result->whole;
            }
            // A picture too large to keep is shown as a placeholder, not decoded over and over.
            if (!entries_.insert(key, entry, std::max(1, int(entry->image.sizeInBytes() / 1024))))
                entries_.insert(key, new Entry, 1);
        }
        emit decoded(key);
    });
}
