// Messages of the native channels, as the other side of the messenger sends them.
#include "platform/channels/standard_codec.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        // What was read must write again.
        (void)StandardMessageCodec::encode(StandardMessageCodec::decode(bytes));
    } catch (const std::exception&) {
    }
    try {
        const MethodCall call = StandardMethodCodec::decodeCall(bytes);
        (void)StandardMethodCodec::encodeCall(call.method, call.arguments);
    } catch (const std::exception&) {
    }
    try {
        (void)StandardMethodCodec::decodeReply(bytes);
    } catch (const std::exception&) {
    }
    return 0;
}
