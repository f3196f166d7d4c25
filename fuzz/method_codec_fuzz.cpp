// Random bytes into the method-call decoder: it must refuse or decode, never crash.
#include "support/FuzzCheck.h"

#include <method_codec.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace embed::codec;
    if (auto value = decodeValue(data, size)) {
        // What decodes must encode into something that decodes again.
        check(decodeValue(encodeValue(*value)).has_value());
    }
    (void)decodeCall(data, size);
    (void)decodeReply(data, size);
    return 0;
}
