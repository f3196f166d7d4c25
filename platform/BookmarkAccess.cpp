/*
 * Grants every request and keeps no record of it, through one stateless object shared by the
 * process.
 */
#include "platform/BookmarkAccess.h"

namespace {
class NoBookmarkAccess final : public BookmarkAccess {
public:
    bool startAccessing(const QByteArray&) override { return true; }
    void stopAccessing(const QByteArray&) override {}
};
} // namespace

BookmarkAccess& systemBookmarkAccess() {
    static NoBookmarkAccess access;
    return access;
}
