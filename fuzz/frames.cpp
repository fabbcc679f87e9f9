// Realtime frames as the socket delivers them: as UTF-8 bytes, and as the UTF-16 text whose
// quick reader must read every frame it accepts as the envelope reader does.
#include "app/core/models/envelope.h"
#include "app/core/models/frame_json.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const Envelope e = Envelope::fromText(bytes);
        const Envelope copy = Envelope::fromJson(e.toJson());
        (void)copy.toJson().dump();
    } catch (const std::exception&) {
    }
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (const std::optional<Envelope> quick = framejson::readFrame(text)) {
        const QByteArray utf8 = text.toUtf8();
        std::optional<Envelope> general;
        try {
            general = Envelope::fromText(std::string_view(utf8.constData(), size_t(utf8.size())));
        } catch (const std::exception&) {
        }
        // Payloads compare by value (the library's equality), the rest field by field.
        if (!general || !(*quick == *general)) std::abort();
    }
    return 0;
}
