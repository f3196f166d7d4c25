// The method codec's bytes and the messenger's byte arrays, one turned into the other, for the
// fake native sides of the channel tests.
#pragma once

#include <QByteArray>

#include <method_codec.hpp>

namespace testsupport {

inline QByteArray asMessage(const embed::codec::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

inline embed::codec::Bytes asCodecBytes(const QByteArray& message) {
    return embed::codec::Bytes(message.begin(), message.end());
}

} // namespace testsupport
