// A demo conversation of the local chat service with media of every kind, its files made here
// and served back by the file routes: a photo with its size, a picture without one, a grid of
// four with a caption, pictures and a file with a caption, a PDF, a spreadsheet and two voice
// clips (one without a length, so the client measures it).
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/demo_media.h"
#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/qr_pictures.h"
#include "tests/support/fake_service/ws_frames.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace testsupport {

using namespace localservice;

namespace {

// Makes demo files in memory and posts them as a ready-made group chat between two demo users. The
// installer first finds both users and creates the group, then builds each file, stores its bytes
// and record, and puts the returned fragment into a message. Pictures are painted here or come
// from the QR helpers, and sound is synthesised sample by sample. Messages are written straight
// into the group's log with timestamps in the past, so nothing is fanned out to devices. A marker
// in the state, set at the end, keeps a second run from adding another group.
QByteArray mediaDemoPicture(int w, int h, QColor from, QColor to, const QString& label, bool alpha = false)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before painting; in the alpha case the
    // corners outside the ellipse stay transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    if (alpha) p.setBrush(g), p.setPen(Qt::NoPen), p.drawEllipse(QRectF(0, 0, w, h));
    else p.fillRect(image.rect(), g);
    p.setPen(QColor(255, 255, 255, 220));
    QFont f;
    // The label is an eighth of the height but at least 10 pixels: 400 gives 50, while 64 would
    // give 8 and is raised to 10.
    f.setPixelSize(std::max(10, h / 8));
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, label);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Only PNG keeps the transparency, so the alpha flag picks the file format as well as the
    // pixel format.
    image.save(&buffer, alpha ? "PNG" : "JPEG", 85);
    return bytes;
}

QImage mediaDemoCanvas(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor("#D9E4EC"));
    return image;
}

} // namespace

// Builds a complete WAV file holding a 440 Hz tone: the samples first, because the header needs
// their byte count, then the 44-byte header with the samples behind it.
QByteArray demoToneWav(int ms)
{
    const int rate = 8000;
    // At two bytes a sample, 2400 ms gives 19,200 samples and 38,400 bytes. The product is
    // computed in int, which holds for lengths up to 268,435 ms.
    const int samples = rate * ms / 1000;
    QByteArray pcm;
    pcm.resize(samples * 2);
    for (int i = 0; i < samples; ++i) {
        // The peak of 9000 fits a signed 16-bit sample; the low byte is written first, as WAV
        // requires.
        const auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * i / rate));
        pcm[2 * i] = static_cast<char>(v & 0xff);
        pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    QByteArray wav("RIFF");
    auto u32 = [&wav](uint32_t v) { for (int i = 0; i < 4; ++i) wav.append(static_cast<char>((v >> (8 * i)) & 0xff)); };
    auto u16 = [&wav](uint16_t v) { wav.append(static_cast<char>(v & 0xff)); wav.append(static_cast<char>(v >> 8)); };
    // The RIFF size leaves out its own eight leading bytes: 36 header bytes plus the samples, so
    // 38,436 for a 2400 ms clip.
    u32(36 + pcm.size());
    wav.append("WAVEfmt ");
    // The format chunk is 16 bytes long and says PCM, one channel, 8000 samples and 16,000 bytes a
    // second, two bytes per frame, 16 bits per sample. These values must change together with the
    // sample loop above.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(pcm.size());
    return wav + pcm;
}

void LocalChatService::installMediaDemo()
{
    // Does nothing outside demo mode or when the state already carries the marker.
    if (!options_.demo || state_.contains("media_demo")) return;
    QString ada;
    QString ben;
    for (const auto& [id, u] : state_["users"].items()) {
        if (u.value("email", "") == "ada@demo.invalid") ada = QString::fromStdString(id);
        if (u.value("email", "") == "ben@demo.invalid") ben = QString::fromStdString(id);
    }
    // Leaving here sets no marker, so a later call can still install the chat once both users
    // exist.
    if (ada.isEmpty() || ben.isEmpty()) return;
    const QString group = createConversation("group", ada, {ben}, QStringLiteral("Media tour"));

    // Stores a file as an upload would and returns its media fragment.
    auto file = [&](const QString& name, const std::string& mime, const QByteArray& bytes, const std::string& kind) {
        // The same id names the file on disk, keys its record in the state and forms part of the
        // URL, so the three must stay equal.
        const QString id = nextId("f") + QStringLiteral("-demo");
        QDir().mkpath(filesDir());
        QFile out(filesDir() + QLatin1Char('/') + id);
        if (out.open(QIODevice::WriteOnly)) out.write(bytes);
        state_["files"][id.toStdString()] = {{"name", name.toStdString()}, {"mime", mime}, {"size", bytes.size()}};
        // The URL carries the percent-encoded name, "Quarterly%20numbers.xlsx" for example, while
        // the name field keeps the plain one.
        return Json{{"kind", kind},
                    {"url", "/files/" + id.toStdString() + "/" + QUrl::toPercentEncoding(name).toStdString()},
                    {"name", name.toStdString()},
                    {"mime", mime},
                    {"size", bytes.size()}};
    };
    auto picture = [&](const QString& name, int w, int h, QColor a, QColor b, bool withSize = true) {
        // The label is the name up to its first dot, so "harbour.jpg" shows "harbour".
        Json f = file(name, "image/jpeg", mediaDemoPicture(w, h, a, b, name.section('.', 0, 0)), "image");
        if (withSize) {
            f["width"] = w;
            f["height"] = h;
        }
        return f;
    };
    auto text = [](const std::string& t) { return Json{{"kind", "text"}, {"text", t}}; };

    // Starts 24 hours back, and each post moves the time on by nine minutes before using it. The
    // first message is therefore 23 h 51 min old and the thirteenth and last 22 h 3 min.
    int64_t at = Clock::current().nowMs() - 86'400'000;
    auto post = [&](const QString& from, Json fragments) {
        Json& log = state_["messages"][group.toStdString()];
        // The first post finds a null entry; it must be an array before nextSeq reads it and the
        // frame is appended.
        if (log.is_null()) log = Json::array();
        const std::string messageId = nextId("m").toStdString();
        log.push_back(demoMessageFrame({.messageId = messageId,
                                        .chatId = group.toStdString(),
                                        .chatType = "group",
                                        .sender = demoSender(from.toStdString(), "user", user(from)["nickname"]),
                                        .toId = group.toStdString(),
                                        .fragments = fragments,
                                        .emittedAt = at += 9 * 60'000,
                                        .seq = nextSeq(log)}));
    };
    post(ada, Json::array({text("Photos from the offsite, the agenda and a voice note.")}));
    post(ben, Json::array({picture("harbour.jpg", 1600, 1200, QColor("#2E6F95"), QColor("#F2B872"))}));
    post(ada, Json::array({picture("banner.jpg", 1200, 400, QColor("#6F8E5D"), QColor("#E07A35"), false)}));
    post(ben, Json::array({picture("one.jpg", 400, 400, QColor("#C4534E"), QColor("#F0954F")),
                           picture("two.jpg", 400, 300, QColor("#6E7F92"), QColor("#93B37C")),
                           picture("three.jpg", 300, 400, QColor("#9C87A8"), QColor("#D9AC62")),
                           picture("four.jpg", 500, 500, QColor("#8D877D"), QColor("#2E6F95")),
                           text("The whole team on day two")}));
    post(ada, Json::array({picture("map.jpg", 640, 480, QColor("#3A6B4C"), QColor("#C2D6A0")),
                           picture("venue.jpg", 640, 480, QColor("#5B4B8A"), QColor("#E0766F")),
                           file("agenda.pdf", "application/pdf", QByteArray("%PDF-1.4\n% demo agenda\n%%EOF\n").repeated(40), "file"),
                           text("Map, venue and the agenda")}));
    post(ben, Json::array({file("Quarterly numbers.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                QByteArray("PK demo sheet").repeated(300), "file")}));
    post(ada, Json::array({file("release-notes.md", "text/markdown", QByteArray("# Release notes\n\n- media in the chat\n"), "file")}));
    Json voice = file("voice-note.wav", "audio/wav", demoToneWav(2400), "audio");
    // In milliseconds, and it must equal the length passed to demoToneWav above.
    voice["duration"] = 2400;
    post(ben, Json::array({voice}));
    post(ada, Json::array({file("reply.wav", "audio/wav", demoToneWav(1500), "audio")}));
    // Pictures with a QR code, to scan from the viewer or the message menu.
    auto coded = [&](const QString& name, const QByteArray& content, QSize size, int module, double noise = 0) {
        // Empty content selects the plain canvas, a picture with no code to find; module and noise
        // are then unused.
        const QImage image = content.isEmpty() ? mediaDemoCanvas(size) : qrPicture(content, size, module, noise);
        const bool png = name.endsWith(QStringLiteral(".png"));
        Json f = file(name, png ? "image/png" : "image/jpeg", encodeQrPicture(image, png ? "PNG" : "JPEG"), "image");
        // These are the requested dimensions, not ones read back from the encoded picture.
        f["width"] = size.width();
        f["height"] = size.height();
        return f;
    };
    post(ben, Json::array({coded("qr-contact.png", (QStringLiteral("halvorn://u/") + kShellDemoUserId).toUtf8(), {600, 600}, 12),
                           coded("qr-link.png", "https://halvorn.app/help", {600, 600}, 12),
                           text("Scan these: Cleo's contact and the help page")}));
    post(ada, Json::array({coded("qr-sign-in.png", "halvorn://qr-login?id=qrdemo", {600, 600}, 12),
                           coded("qr-note.png", "Lunch at 12:30 in room 4", {600, 600}, 12)}));
    // The one picture with a non-zero noise value, and by far the largest.
    post(ben, Json::array({coded("qr-photo.png", "https://halvorn.app/help", {4000, 3000}, 20, 0.05)}));
    post(ada, Json::array({coded("no-code.jpg", QByteArray(), {1200, 900}, 0)}));
    // Set to the present, although the newest message carries a time about 22 hours earlier.
    conversation(group)->operator[]("updated_ms") = Clock::current().nowMs();
    state_["media_demo"] = group.toStdString();
    changed();
}

} // namespace testsupport
