// What a model service can do (answer, key, tools, vision, models) and the probe that stores it.

#include "app/core/services/local_agent/api_chat_http.h"
#include "app/core/services/local_agent/api_model_host.h"

#include <QtEndian>

namespace {

// Sent as the description of the declared tool. Only the endpoint's acceptance of the declaration
// counts; verify does not look for a call in the reply.
const char* const kToolProbeDescription =
    "Never call this. It exists only so Halvorn can tell whether this endpoint accepts tool declarations at all.";
// The wording and the stripes of buildStripePng belong together, and sawProbeImage looks for those
// same three colours.
const char* const kVisionQuestion =
    "Name the three horizontal stripe colors in this image, from top to bottom. Answer with exactly three words.";

// The CRC-32 that PNG chunks carry: reflected polynomial, register started at all ones and
// inverted at the end. The table is computed on the first call and reused afterwards.
uint32_t pngCrc(const QByteArray& bytes)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) c = table[(c ^ static_cast<uint8_t>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG stores its integers with the most significant byte first, whatever the byte order of this
// machine.
void appendBigEndian(QByteArray& out, uint32_t v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// Layout is length, type, data, CRC. The length counts the data alone, while the CRC covers type
// and data, which is why the two are joined first. The type must have four characters.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    appendBigEndian(png, static_cast<uint32_t>(data.size()));
    QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    appendBigEndian(png, pngCrc(typed));
}

QByteArray buildStripePng()
{
    constexpr int kSide = 128;
    QByteArray raw;
    // Each row is one filter byte and 128 pixels of three bytes, so 128 * 385 = 49,280 bytes in
    // all.
    raw.reserve(kSide * (1 + kSide * 3));
    for (int y = 0; y < kSide; ++y) {
        raw.append('\0'); // no filter
        // Red stays on through row 83 and green joins it from row 42, which gives yellow. Rows 0
        // to 41 are red, 42 to 83 yellow and 84 to 127 blue.
        const char r = y <= 83 ? '\xFF' : '\0';
        const char g = y >= 42 && y <= 83 ? '\xFF' : '\0';
        const char b = y >= 84 ? '\xFF' : '\0';
        for (int x = 0; x < kSide; ++x) {
            raw.append(r);
            raw.append(g);
            raw.append(b);
        }
    }
    QByteArray header;
    appendBigEndian(header, kSide);
    appendBigEndian(header, kSide);
    header.append('\x08'); // bit depth
    header.append('\x02'); // RGB
    header.append(3, '\0'); // compression, filter, interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    // What is left after the four length bytes is a plain zlib stream, the form IDAT data must
    // have; with them the image would not decode.
    appendChunk(png, "IDAT", qCompress(raw, 9).mid(4)); // qCompress leads with the length
    appendChunk(png, "IEND", QByteArray());
    return png;
}

// The two variants differ only in the tools entry, so when one is refused and the other accepted,
// the declaration is what made the difference.
Json textBody(const QString& model, bool withTools)
{
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", "Reply with: ok"}}});
    body["max_tokens"] = 8;
    if (withTools) {
        Json fn = Json::object();
        fn["name"] = "halvorn_capability_probe";
        fn["description"] = kToolProbeDescription;
        fn["parameters"] = Json{{"type", "object"}, {"properties", Json::object()}};
        Json tool = Json::object();
        tool["type"] = "function";
        tool["function"] = std::move(fn);
        body["tools"] = Json::array({tool});
    }
    return body;
}

Json visionBody(const QString& model)
{
    Json text = Json::object();
    text["type"] = "text";
    text["text"] = kVisionQuestion;
    Json image = Json::object();
    image["type"] = "image_url";
    image["image_url"] = Json{{"url", ApiModelHost::probeImageDataUrl().toStdString()}};
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = Json::array({text, image});
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["messages"] = Json::array({message});
    body["max_tokens"] = 300;
    return body;
}

// Gives none when there is no choice, no message object, or content that is not a string;
// sawProbeImage then takes none as not seen.
std::optional<QString> contentOf(const std::optional<Json>& choice)
{
    if (!choice) return std::nullopt;
    const Json* message = json::find(*choice, "message");
    const Json* content = message && message->is_object() ? json::find(*message, "content") : nullptr;
    if (!content || !content->is_string()) return std::nullopt;
    return json::toQString(content->get<std::string>());
}

} // namespace

QByteArray ApiModelHost::probeImagePng()
{
    static const QByteArray png = buildStripePng();
    return png;
}

// The URL is built once and lives until the program ends, so the returned reference stays valid.
const QString& ApiModelHost::probeImageDataUrl()
{
    static const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(probeImagePng().toBase64());
    return url;
}

// All three colours must appear, in any order and any letter case, and each may be in either
// language: "Red, 黄, blue" passes, "red and blue" does not. No text counts as not seen.
bool ApiModelHost::sawProbeImage(const std::optional<QString>& text)
{
    const QString t = text.value_or(QString()).toLower();
    return (t.contains(QStringLiteral("red")) || t.contains(QStringLiteral("红"))) &&
           (t.contains(QStringLiteral("yellow")) || t.contains(QStringLiteral("黄"))) &&
           (t.contains(QStringLiteral("blue")) || t.contains(QStringLiteral("蓝")));
}

// Asks for the model list, then for a short answer with a tool declared, then, if wanted, about
// the probe image. The list does not decide the outcome: an empty one still lets the check go on.
QCoro::Task<ApiVerifyResult> ApiModelHost::verify(QString apiKey, QString baseUrl, QString model, bool probeVision) const
{
    auto client = apichat::makeClient();
    ApiRequestGuard guard;
    ApiVerifyResult result;
    try {
        result.models = co_await apichat::listModels(*client, guard, kVerifyAnswerMs, baseUrl, apiKey);
        ApiChatResponse first =
            co_await apichat::post(*client, guard, kVerifyAnswerMs, apiKey, baseUrl, textBody(model, true));
        std::optional<QString> error = first.error;
        if (!error) result.toolsAccepted = true;
        // A 4xx may mean that only the tool declaration was refused, so the same question goes out
        // without it. A 400 followed by an answer gives ok with toolsAccepted false; a 500 is
        // reported at once, with no second request.
        if (error && first.status >= 400 && first.status <= 499) {
            ApiChatResponse second =
                co_await apichat::post(*client, guard, kVerifyAnswerMs, apiKey, baseUrl, textBody(model, false));
            if (!second.error) {
                error.reset();
                result.toolsAccepted = false;
            } else {
                error = second.error;
            }
        }
        if (error) {
            result.ok = false;
            result.error = error;
            result.authRejected = first.status == 401 || first.status == 403;
            // A failed check says nothing about tools, so the field is left without a value.
            result.toolsAccepted.reset();
            co_return result;
        }
        if (probeVision) {
            ApiChatResponse seen = co_await apichat::post(*client, guard, kVerifyAnswerMs, apiKey, baseUrl, visionBody(model));
            // An error and an answer that misses a colour both give false, and neither makes the
            // verification fail. When the question is not asked, the field has no value.
            result.visionAccepted = !seen.error && sawProbeImage(contentOf(seen.firstChoice()));
        }
        result.ok = true;
        co_return result;
    } catch (const ApiAnswerTimeout&) {
        // The text names the 60 seconds of kVerifyAnswerMs and has to change with it. A fresh
        // result is returned, so anything learned before the timeout is dropped.
        co_return ApiVerifyResult{false, QStringLiteral("the endpoint did not answer within 60 seconds"), false, {}, {}, {}};
    } catch (...) {
        co_return ApiVerifyResult{false, apichat::describe(std::current_exception()), false, {}, {}, {}};
    }
}

// Verifies the stored configuration and writes back what was learned, but only after a successful
// check; a failure leaves the stored data as it was.
QCoro::Task<HostProbe> ApiModelHost::probe() const
{
    const ApiServiceStore store = store_;
    const QString serviceId = data_.id;
    std::optional<ApiServiceConfig> config = co_await store.read(serviceId);
    if (!config || !config->isConfigured()) co_return HostProbe{HostProbeState::needsLogin, std::nullopt, std::nullopt};
    // A stored answer counts whether it is yes or no, so the image question is asked only while
    // the default model has no entry.
    const bool probeVision = !config->visionByModel.contains(config->defaultModel);
    const ApiVerifyResult result = co_await verify(config->apiKey, config->baseUrl, config->defaultModel, probeVision);
    if (result.ok) {
        // The two optionals are tested for having a value, not for being true, so a "no" is stored
        // as well.
        if (!result.models.isEmpty() || result.visionAccepted || result.toolsAccepted) {
            ApiServiceConfig updated = *config;
            // An empty list does not replace the models already known.
            if (!result.models.isEmpty()) updated.knownModels = result.models;
            if (result.visionAccepted) updated.visionByModel.put(config->defaultModel, *result.visionAccepted);
            if (result.toolsAccepted) updated.supportsTools = *result.toolsAccepted;
            co_await store.write(serviceId, updated);
        }
        co_return HostProbe{HostProbeState::ready, config->defaultModel, std::nullopt};
    }
    // A refused key leads to the same state as a missing configuration, but carries the endpoint's
    // error.
    if (result.authRejected) co_return HostProbe{HostProbeState::needsLogin, std::nullopt, result.error};
    co_return HostProbe{HostProbeState::failed, std::nullopt, result.error.value_or(QStringLiteral("unknown error"))};
}
