// The conversation tools' demo data: the demo agent's console id and mini apps, a stand-in
// console page that says whether it was handed the token, "Files tour", a chat holding
// attachments of every kind with names crafted to leave the downloads folder and one whose file
// is gone (404), and published
// keys for Ben, so a chat with him shows what encryption looks like with a ready peer.
#include "tests/support/fake_service/local_service.h"
#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/png_bytes.h"

#include "platform/time/clock.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <optional>

namespace testsupport {

using namespace localservice;

namespace {

const std::string kToolsDemoAgentId = "agt_demo";

QByteArray toolsDemoPicture(QColor colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A mini app's own icon: a rounded square in the app's colour with three white bars.
QByteArray toolsDemoAppIcon(QColor colour)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
    painter.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i) painter.drawRoundedRect(QRectF(14 + i * 13, 16, 9, 32 - i * 8), 3, 3);
    painter.end();
    return pngBytes(image);
}

// A demo app's page: a title, whether the access cookie came along, a file to save, the report
// to download, and the microphone and the camera to ask for.
FakeResponse toolsDemoAppPage(const RecordedRequest& r, const QString& app)
{
    const bool board = app == QLatin1String("board");
    const QString title = board ? QStringLiteral("Sprint board") : QStringLiteral("Meeting notes");
    const bool signedIn = r.headers.value("Cookie").contains("access_token=");
    QString page = QStringLiteral(R"html(<!doctype html><html><head><meta charset="utf-8"><title>%1</title><link rel="icon" href="/zandel/%4/icon.png"></head>
<body style="font:15px sans-serif;margin:32px;background:%2">
<h1>%1</h1><p id="cookie">%3</p>
<p><button onclick="save()">Save the notes</button> <button onclick="mic()">Use the microphone</button> <button onclick="camera()">Use the camera</button> <span id="mic"></span></p>
<p><a href="https://example.org/">A page elsewhere</a></p>
<p><a href="/zandel/%4/cut-board-report.pdf" download>Download the report</a></p>
<script>
function save() { const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['Notes of the demo meeting\n'], {type: 'text/plain'}));
  a.download = '%1.txt'; document.body.appendChild(a); a.click(); }
function device(what, constraints) {
  const said = (result) => { document.getElementById('mic').textContent = what + ' ' + result;
fetch('/zandel/%4/device/' + what + '-' + result); };
  if (!navigator.mediaDevices) { said('unavailable'); return; }
  navigator.mediaDevices.getUserMedia(constraints).then((stream) => { stream.getTracks().forEach((t) => t.stop()); said('on'); },
() => said('refused')); }
function mic() { device('microphone', {audio: true}); }
function camera() { device('camera', {video: true}); }
</script></body></html>)html")
                       .arg(title, board ? QStringLiteral("#eef4fb") : QStringLiteral("#f6f1e7"),
                            signedIn ? QStringLiteral("Signed in through the access cookie.")
                                     : QStringLiteral("No access cookie on this page."),
                            app);
    return FakeResponse::status(200, page.toUtf8(), "text/html; charset=utf-8");
}

// A small looping GIF of two frames: the colours alternate. Each run of the image data is two
// literal codes after a clear code, so the codes stay three bits wide.
QByteArray toolsDemoAnimatedGif()
{
    constexpr int kSide = 16;
    QByteArray gif("GIF89a");
    auto word = [&](int v) { gif.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    word(kSide);
    word(kSide);
    gif.append(char(0x91)).append(char(0)).append(char(0));
    for (const char* rgb : {"\xFF\xFF\xFF", "\xE0\x7A\x35", "\x2E\x6F\x95", "\x00\x00\x00"}) gif.append(rgb, 3);
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < 2; ++frame) {
        gif.append("\x21\xF9\x04\x04", 4);
        word(30); // 300 ms
        gif.append(char(0)).append(char(0));
        gif.append(char(0x2C));
        word(0);
        word(0);
        word(kSide);
        word(kSide);
        gif.append(char(0)).append(char(2)); // no local table; minimum code size 2
        std::vector<int> codes;
        for (int i = 0; i < kSide * kSide; ++i) {
            if (i % 2 == 0) codes.push_back(4);
            codes.push_back(((i / kSide + i % kSide) / 4 + frame) % 2 + 1);
        }
        codes.push_back(5);
        QByteArray data;
        int bits = 0, filled = 0;
        for (int code : codes) {
            bits |= code << filled;
            filled += 3;
            while (filled >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                filled -= 8;
            }
        }
        if (filled > 0) data.append(char(bits & 0xFF));
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif.append(char(block.size())).append(block);
        }
        gif.append(char(0));
    }
    gif.append(char(0x3B));
    return gif;
}

QByteArray toolsDemoSquarePng()
{
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor("#E07A35"));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(40, 40, 320, 320));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The page reports what the client's bridge gave it: the token getter under either name.
const char* const kToolsConsolePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Agent console</title></head>
<body><h1>Agent console (stand-in)</h1><p id="token">checking…</p>
<script>
function report() {
  var getter = window.getAuth || window.get_auth;
  var t = getter ? getter() : null;
  document.getElementById('token').textContent = t ? 'Token received' : 'No token';
}
setTimeout(report, 300);
</script></body></html>)html";

// Public halves only (the private ones were thrown away): a device that Ada's client can start
// a session with, which reads as ready while Ben has no client of his own; nothing ever decrypts
// what is sent to it. The signed prekey's signature is valid under the signing key.
const char* const kToolsBenDeviceId = "ben-demo-device";
const char* const kToolsBenIdentityKey = "4h4Hw8Kt+N3NYyFTiq/ssaewUo4WtOvz7u1K447/Fgg=";
const char* const kToolsBenSigningKey = "Z2doPM2B3NT2NQnitZLJxL1iV+LYIMj/jzMiUcMjA8s=";
const char* const kToolsBenSignedPrekey = "5iwiMkLTFmy6xTBdpY0J4ibUVVGRJT5OlbO/DIho8SU=";
const char* const kToolsBenSignature = "3NtMefP0fo/vmcA9NRkDznFrCG8JGg9l+cXzTAfeKT//dDctIaL4I+z0CWMbo08B2hv7U3eGsg/XoBoC1akEBQ==";

} // namespace

void LocalChatService::seedDemoPeerKeys(const QString& ben)
{
    // Once Ben signs in on a client of his own, that client's keys (or their absence) are what
    // others see: messages for the stand-in would reach no client of his.
    keys_.setListed([this, ben](const FakeKeyDirectory::Device& d) {
        if (d.deviceId != QLatin1String(kToolsBenDeviceId)) return true;
        const auto all = state_.find("devices");
        if (all == state_.end() || !all->is_object()) return true;
        const auto his = all->find(ben.toStdString());
        return his == all->end() || his->empty();
    });
    Json devices = keys_.snapshot();
    for (const Json& d : devices)
        if (d.value("user_id", std::string()) == ben.toStdString()) return; // published before (or by his own client)
    devices.push_back({{"user_id", ben.toStdString()},
                       {"device_id", kToolsBenDeviceId},
                       {"identity_key", {{"algorithm", "ed25519+x25519"}, {"public_key", kToolsBenIdentityKey}, {"signing_public_key", kToolsBenSigningKey}}},
                       {"signed_prekey", {{"key_id", 1}, {"algorithm", "x25519"}, {"public_key", kToolsBenSignedPrekey}, {"signature", kToolsBenSignature}}},
                       {"onetime_prekeys", Json::array()}});
    keys_.restore(devices);
    changed();
}

std::string LocalChatService::storeDemoFile(const QString& name, const std::string& mime, const QByteArray& bytes, const QString& idSuffix,
                                            const std::string& serve)
{
    const QString id = nextId("f") + idSuffix;
    QDir().mkpath(filesDir());
    QFile out(filesDir() + QLatin1Char('/') + id);
    if (out.open(QIODevice::WriteOnly)) out.write(bytes);
    state_["files"][id.toStdString()] = {{"name", name.toStdString()}, {"mime", mime}, {"size", bytes.size()}};
    if (!serve.empty()) state_["files"][id.toStdString()]["serve"] = serve;
    return "/files/" + id.toStdString() + "/" + QUrl::toPercentEncoding(name).toStdString();
}

// State files of earlier runs hold the demo apps' plain-HTTP links; their hosts now reach the
// HTTPS port only, so those links become https ones.
void LocalChatService::upgradeDemoZandelLinks()
{
    static const std::string kPlain[] = {"http://board.apps.demo.invalid", "http://notes.apps.demo.invalid"};
    const auto upgraded = [](std::string text) {
        bool changed = false;
        for (const std::string& plain : kPlain)
            for (std::size_t at = text.find(plain); at != std::string::npos; at = text.find(plain, at + plain.size() + 1)) {
                text.insert(at + 4, "s");
                changed = true;
            }
        return changed ? std::optional<std::string>(std::move(text)) : std::nullopt;
    };
    bool any = false;
    const auto upgrade = [&](Json& value) {
        if (auto text = upgraded(value.dump())) {
            value = Json::parse(*text);
            any = true;
        }
    };
    if (auto agent = state_["agents"].find(kToolsDemoAgentId); agent != state_["agents"].end() && agent->contains("apps"))
        upgrade((*agent)["apps"]);
    for (auto& [chat, log] : state_["messages"].items())
        if (log.is_array())
            for (Json& frame : log) upgrade(frame);
    if (any) changed();
}

void LocalChatService::installConversationToolsRoutes()
{
    fake_.route("GET", "/agent-console/*").handle([](const RecordedRequest&) {
        return FakeResponse::status(200, QByteArray(kToolsConsolePage), "text/html; charset=utf-8");
    });
    // The report is cut off half-way, as a dropped connection leaves a download.
    fake_.route("GET", "/zandel/*/cut-board-report.pdf").handle([](const RecordedRequest&) {
        const QByteArray whole = QByteArray("%PDF-1.4 demo report ").repeated(16 * 1024);
        return FakeResponse::status(200, whole.left(whole.size() / 2), "application/pdf")
            .withHeader("Content-Length", QByteArray::number(whole.size()))
            .withHeader("Content-Disposition", "attachment; filename=\"cut-board-report.pdf\"")
            .withHeader("Connection", "close");
    });
    // Where the page tells what became of its microphone or camera request, so a test hears it.
    fake_.route("GET", "/zandel/*/device/*").handle([](const RecordedRequest&) { return FakeResponse::status(204, {}, "text/plain"); });
    // Each demo app's icon, named by its page.
    fake_.route("GET", "/zandel/*/icon.png").handle([](const RecordedRequest& r) {
        const bool board = r.decodedPath().section('/', 2, 2) == QLatin1String("board");
        return FakeResponse::status(200, toolsDemoAppIcon(board ? QColor(0x2E, 0x6F, 0xD0) : QColor(0xE0, 0x8A, 0x1E)), "image/png");
    });
    // The demo agent's mini apps, reached under their own hosts (the run command maps those
    // names to this service).
    fake_.route("GET", "/zandel/*").handle([](const RecordedRequest& r) { return toolsDemoAppPage(r, r.decodedPath().section('/', 2, 2)); });
    // An app's own host also serves its page at the root, where the app reads its name and icon.
    fake_.route("GET", "/").handle([](const RecordedRequest& r) {
        const QString host = QString::fromUtf8(r.headers.value("Host")).section(u':', 0, 0).toLower();
        const qsizetype apps = host.indexOf(QLatin1String(".apps."));
        if (apps <= 0) return FakeResponse::status(404, "not found", "text/plain");
        return toolsDemoAppPage(r, host.left(apps));
    });
    if (!options_.demo) return;
    upgradeDemoZandelLinks();
    QString ada;
    QString ben;
    for (const auto& [id, u] : state_["users"].items()) {
        if (u.value("email", "") == "ada@demo.invalid") ada = QString::fromStdString(id);
        if (u.value("email", "") == "ben@demo.invalid") ben = QString::fromStdString(id);
    }
    if (ada.isEmpty() || ben.isEmpty()) return;
    seedDemoPeerKeys(ben);
    if (state_.contains("tools_demo")) return;

    seedDemoAgent();
    if (auto agent = state_["agents"].find(kToolsDemoAgentId); agent != state_["agents"].end()) {
        (*agent)["apps"] = Json::array({{{"app_id", "app_board"}, {"name", "Sprint board"}, {"icon_url", ""}, {"url", "https://board.apps.demo.invalid/zandel/board"}},
                                        {{"app_id", "app_notes"}, {"name", "Meeting notes"}, {"icon_url", ""}, {"url", "https://notes.apps.demo.invalid/zandel/notes"}}});
        user(QString::fromStdString((*agent)["user_id"].get<std::string>()))["third_party_agent_id"] = "demo-console";
    }

    const QString chat = createConversation("group", ada, {ben}, QStringLiteral("Files tour"));
    // serve: how the file route answers ("slow" or "cut"; empty as a whole).
    auto file = [&](const QString& name, const std::string& mime, const QByteArray& bytes, const std::string& kind,
                    const std::string& serve = {}) {
        return Json{{"kind", kind},
                    {"url", storeDemoFile(name, mime, bytes, QStringLiteral("-tools"), serve)},
                    {"name", name.toStdString()},
                    {"mime", mime},
                    {"size", bytes.size()}};
    };
    int64_t at = Clock::current().nowMs() - 30LL * 86'400'000;
    auto post = [&](const QString& from, Json fragments) {
        Json& log = state_["messages"][chat.toStdString()];
        if (log.is_null()) log = Json::array();
        const std::string messageId = nextId("m").toStdString();
        log.push_back(demoMessageFrame({.messageId = messageId,
                                        .chatId = chat.toStdString(),
                                        .chatType = "group",
                                        .sender = demoSender(from.toStdString(), "user", user(from)["nickname"]),
                                        .toId = chat.toStdString(),
                                        .fragments = fragments,
                                        .emittedAt = at += 7 * 60'000,
                                        .seq = nextSeq(log)}));
    };
    post(ada, Json::array({file("keynote.key", "application/octet-stream", QByteArray("demo keynote").repeated(50), "file"),
                           file("song.mp3", "audio/mpeg", QByteArray("ID3 demo").repeated(80), "file")}));
    post(ben, Json::array({file("clip.mp4", "video/mp4", QByteArray("demo clip").repeated(120), "file")}));
    post(ada, Json::array({file("mystery.blob", "application/octet-stream", QByteArray("????").repeated(10), "file")}));
    // Names that would leave the downloads folder if taken as they stand.
    post(ben, Json::array({file("x./../../../../home/u/bin/run", "image/jpeg", toolsDemoPicture(QColor("#2E6F95")), "image")}));
    post(ben, Json::array({file("../../escape.sh", "text/x-shellscript", QByteArray("echo escaped\n"), "file"),
                           file("..\\..\\windows.bat", "application/octet-stream", QByteArray("echo escaped\r\n"), "file")}));
    post(ada, Json::array({file("budget.pdf", "application/pdf", QByteArray("%PDF-1.4\n%%EOF\n").repeated(20), "file"),
                           file("photo.png", "image/png", toolsDemoPicture(QColor("#E07A35")), "image")}));
    // Sticker material: near square and small, and animated.
    post(ada, Json::array({file("sun-sticker.png", "image/png", toolsDemoSquarePng(), "image")}));
    post(ben, Json::array({file("blink.gif", "image/gif", toolsDemoAnimatedGif(), "image")}));
    // Served slowly without a length, and cut off half-way.
    post(ben, Json::array({file("slow-archive.zip", "application/zip", QByteArray("slow demo bytes ").repeated(16 * 1024), "file", "slow"),
                           file("cut-report.pdf", "application/pdf", QByteArray("%PDF-1.4 cut demo ").repeated(8 * 1024), "file", "cut")}));
    // Gone from the service: its file answers 404, so an archive export counts it as expired.
    post(ben, Json::array({Json{{"kind", "file"},
                                {"url", "/files/" + nextId("f").toStdString() + "-expired/expired-minutes.pdf"},
                                {"name", "expired-minutes.pdf"},
                                {"mime", "application/pdf"},
                                {"size", 4096}}}));
    // Below the other demo chats in the list: it is for the files page, not the first look.
    conversation(chat)->operator[]("updated_ms") = at;
    state_["tools_demo"] = chat.toStdString();
    changed();
}

} // namespace testsupport
