// Realtime frames as the socket delivers them.
#include "app/core/models/envelope.h"

#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const Envelope e = Envelope::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
        const Envelope copy = Envelope::fromJson(e.toJson());
        (void)copy.toJson().dump();
    } catch (const std::exception&) {
    }
    return 0;
}
