// Access to files that a drag handed over as security-scoped bookmarks (macOS). Elsewhere drags
// carry no bookmarks and access needs nothing.
#pragma once

#include <QByteArray>

class BookmarkAccess {
public:
    virtual ~BookmarkAccess() = default;
    // Whether access was granted.
    virtual bool startAccessing(const QByteArray& bookmark) = 0;
    // Throws when the platform refused; callers ignore that.
    virtual void stopAccessing(const QByteArray& bookmark) = 0;
};

// The platform's access: on Windows and Linux it grants everything and does nothing.
BookmarkAccess& systemBookmarkAccess();
