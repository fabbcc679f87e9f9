// Mini-app icons and tiles against an HTTPS host signed by a test authority. Names like "a.b"
// reach it through a loopback tunnel set as the cache's proxy, so the request keeps its
// address, its Host and the certificate name it checks.
#include "app/core/widgets/shared/zandel_tile.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/zandel_favicon.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QAccessible>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

using namespace testsupport;

namespace {

// An HTTP proxy on 127.0.0.1 that tunnels every CONNECT to one local port and answers plain
// proxied requests itself with 404, recording what it was asked.
class ZandelLoopbackTunnel : public QTcpServer {
public:
    explicit ZandelLoopbackTunnel(quint16 target) : target_(target)
    {
        // With no port given, the system picks a free one. A failed listen throws here because
        // proxy() would otherwise hand out port 0.
        if (!listen(QHostAddress::LocalHost)) throw std::runtime_error("tunnel: cannot listen");
    }
    // With this proxy type Qt asks for a tunnel with CONNECT for https, and sends an http request
    // to the proxy itself with its full address. That is why the two are recorded in separate
    // lists.
    QNetworkProxy proxy() const { return QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", serverPort()); }
    QStringList connects;         // "a.b:8443"
    QList<QByteArray> plainHeads; // the heads of requests sent to the proxy in the clear

protected:
    // Each client socket has two phases. First its bytes are collected until the request head is
    // complete; then, for a CONNECT, bytes are copied both ways untouched. The TLS handshake
    // therefore runs between the client and the test server, with the certificate checked against
    // the name the client asked for.
    void incomingConnection(qintptr descriptor) override
    {
        auto* in = new QTcpSocket(this);
        if (!in->setSocketDescriptor(descriptor)) {
            delete in;
            return;
        }
        // As a child of the client socket, this one is freed along with it.
        auto* out = new QTcpSocket(in);
        // The head and the flag outlive this call and are shared by the handlers, hence the shared
        // pointers.
        auto head = std::make_shared<QByteArray>();
        auto open = std::make_shared<bool>(false);
        QObject::connect(in, &QTcpSocket::readyRead, in, [this, in, out, head, open] {
            if (*open) {
                out->write(in->readAll());
                return;
            }
            *head += in->readAll();
            // A head can arrive in pieces, so nothing is decided until its blank line is there.
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) return;
            // "CONNECT a.b:443 HTTP/1.1" splits into three parts, the second being the name and
            // port. value() gives an empty array for a missing part, so a malformed line doesn't
            // index out of range.
            const QList<QByteArray> line = head->left(head->indexOf("\r\n")).split(' ');
            if (line.value(0) != "CONNECT") {
                plainHeads.append(head->left(end));
                in->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                in->disconnectFromHost();
                return;
            }
            connects.append(QString::fromLatin1(line.value(1)));
            // Bytes after the blank line already belong to the tunnel. They are kept until the far
            // side is connected, as dropping them would break the stream.
            const QByteArray rest = head->mid(end + 4);
            QObject::connect(out, &QTcpSocket::connected, in, [in, out, open, rest] {
                *open = true;
                // The client must read this answer before anything from the server, so it is
                // written as soon as the connection stands and before the kept bytes go out.
                in->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!rest.isEmpty()) out->write(rest);
            });
            // The name that was asked for is recorded but not looked up: any host and port ends at
            // the local test server. That is how "a.b:8443" works with nothing listening on 8443.
            out->connectToHost(QHostAddress::LocalHost, target_);
        });
        QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        // Either side closing closes the other. Deletion waits for the event loop because this
        // runs inside the socket's own signal.
        QObject::connect(in, &QTcpSocket::disconnected, in, [in, out] {
            out->disconnectFromHost();
            in->deleteLater();
        });
    }

private:
    quint16 target_;
};

QByteArray zandelPng(QColor color, int side = 64)
{
    return testsupport::solidPng(side, side, color);
}

TlsReply zandelFile(QByteArray body, QByteArray type)
{
    TlsReply r;
    r.body = std::move(body);
    r.headers.set("Content-Type", type);
    return r;
}

// The identities a test resolves by hand, by origin, in place of reading each app's page.
const StateProvider<QHash<QString, ZandelIdentity>> zandelTestIdentities{"zandelTestIdentities", {}};

// The rectangle fills the whole view box, so a pixel in the middle is the same green at any drawn
// size.
const QByteArray kZandelSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#00c000"/></svg>)";
const char* kZandelHost = "tool.apps.halvorn.app";

// Joins the server, the tunnel, the cache and a provider scope for the icon and tile tests.
// Requests leave the cache through the tunnel and reach serve(), whose answer depends on host,
// path and cookie; each file has its own colour, so a sampled pixel tells which one was drawn.
// Downloads run in real time and are awaited with spinUntil(), while fades, presses and hover run
// on the fixture's virtual clock.
class ZandelTileTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        // The keychain is used only where a D-Bus session exists. The random service name keeps
        // the entries of one run apart from other runs and from the user's own.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            store_ = std::make_shared<KeychainSecureStore>("halvorn-zandel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        else
            store_ = std::make_shared<MemorySecureStore>();
        // serve() compares the cookie with this very token, so the two must change together.
        runTask(store_->write(auth_keys::accessToken, "tok-1"));
        tls_.handle([this](const TlsRequest& r) { return serve(r); });
    }
    void TearDown() override
    {
        // The views listen to scope_, which is destroyed before the base fixture's window, so they
        // have to go first.
        qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        // A real keychain outlives the process, so the entry is taken out again.
        runTask(store_->remove(auth_keys::accessToken));
    }

    // The first match wins, so the guarded favicon has to come before the general one. Blue means
    // the cookie arrived, red is an ordinary site's favicon and yellow the icon declared by a
    // page.
    TlsReply serve(const TlsRequest& r)
    {
        const QByteArray path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
        const QByteArray host = r.headers.value("Host");
        if (host.startsWith(kZandelHost) && path == "/favicon.ico") {
            if (r.headers.value("Cookie") != "access_token=tok-1") return TlsReply::html("sign in", 401);
            return zandelFile(zandelPng(Qt::blue), "image/png");
        }
        if (path == "/favicon.ico") return zandelFile(zandelPng(Qt::red), "image/x-icon");
        if (path == "/declared.png") return zandelFile(zandelPng(Qt::yellow), "image/png");
        // Only the comparison ignores case; the recorded target keeps it. "/i.SVG" and "/I.svg"
        // thus get the same file, yet requestsFor() can tell them apart.
        if (path.toLower() == "/i.svg") return zandelFile(kZandelSvg, "image/svg+xml");
        // The type says SVG but the markup breaks off, which tests the drawing step rather than
        // the download.
        if (path == "/broken.svg") return zandelFile("<svg", "image/svg+xml");
        if (path == "/page.png") return TlsReply::html("<title>not a picture</title>");
        if (host.startsWith("a.b") && path == "/" && r.method == "GET") {
            ++pageReads_;
            return TlsReply::html("<head><title>Toolbox</title><link rel='icon' href='/declared.png'></head>");
        }
        return TlsReply::html("not found", 404);
    }
    // Matches the start of the target, query included, and is case-sensitive.
    QList<TlsRequest> requestsFor(const QByteArray& path) const
    {
        QList<TlsRequest> out;
        for (const TlsRequest& r : tls_.requests())
            if (r.target.startsWith(path)) out.append(r);
        return out;
    }
    ZandelFavicon* favicon(QString page, QString icon = {})
    {
        return add(new ZandelFavicon(scope_, {.pageUrl = std::move(page), .iconUrl = std::move(icon)}));
    }
    // True for a picture and for the fallback alike, so callers still check which one it was.
    // False means that the placeholder was still there after 20 seconds.
    bool settled(ZandelFavicon* f)
    {
        return spinUntil([f] { return f->shows() != ZandelIconShows::placeholder; }, 20'000);
    }
    // Replaces the whole set of opened hosts rather than adding to it.
    void open(QSet<QString> hosts)
    {
        scope_.read(openedZandelHostsProvider.notifier)->setState(std::move(hosts));
        QApplication::processEvents();
    }
    static QColor centre(QWidget* w)
    {
        QApplication::processEvents();
        const QImage image = w->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    int pageReads_ = 0;
    // The certificate covers these two names only; "c.d" is left out so that a test can meet a
    // name that doesn't match. The tunnel needs this server's port and the cache needs both, so
    // the order of these members matters.
    TlsTestServer tls_{QStringList{"a.b", kZandelHost}};
    ZandelLoopbackTunnel tunnel_{tls_.serverPort()};
    TempDir dir_;
    std::shared_ptr<SecureStore> store_;
    std::shared_ptr<NetworkImageCache> cache_ = std::make_shared<NetworkImageCache>(
        dir_.file("images"), HttpClientOptions{.sslConfiguration = tls_.clientSslConfiguration(), .proxy = tunnel_.proxy()});
    // Identities come from a map that a test fills by hand. An origin not in it yields an empty
    // identity, which leaves the stored name and the site's favicon in use.
    ProviderContainer scope_{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
        secureStoreProvider.overrideWith([this](Ref&) { return store_; }),
        zandelIdentityProvider.overrideWith([](Ref& ref, const QString& origin) { return ref.watch(zandelTestIdentities).value(origin); }),
    }};
};

TEST_F(ZandelTileTest, TheSiteFaviconComesFromThePagesOriginAndPort)
{
    ZandelFavicon* f = favicon("https://a.b:8443/x?y");
    EXPECT_EQ(f->source(), "https://a.b:8443/favicon.ico");
    ASSERT_TRUE(settled(f));
    EXPECT_EQ(f->shows(), ZandelIconShows::picture);
    // One entry per tunnel, carrying the port from the page's address.
    EXPECT_EQ(tunnel_.connects, QStringList{"a.b:8443"});
    ASSERT_EQ(requestsFor("/favicon.ico").size(), 1);
    EXPECT_EQ(requestsFor("/favicon.ico").first().headers.value("Host"), "a.b:8443");
    clock_.advance(200); // past the fade-in
    EXPECT_EQ(centre(f), QColor(Qt::red));

    // A second view of the same address draws from the cache at once.
    ZandelFavicon* again = favicon("https://a.b:8443/other");
    // Checked without waiting: a cached picture has to be there as soon as the view is built. The
    // two pages differ in path but share an origin, hence one favicon address.
    EXPECT_EQ(again->shows(), ZandelIconShows::picture);
    EXPECT_EQ(requestsFor("/favicon.ico").size(), 1);
}

TEST_F(ZandelTileTest, AnSvgAddressWithBlanksIsUsedTrimmedAndDrawnAsAVectorPicture)
{
    ZandelFavicon* f = favicon("https://c.d/", "  https://a.b/i.SVG ");
    EXPECT_EQ(f->source(), "https://a.b/i.SVG");
    EXPECT_TRUE(f->explicitSource());
    EXPECT_TRUE(f->svg());
    ASSERT_TRUE(settled(f));
    ASSERT_EQ(f->shows(), ZandelIconShows::picture);
    ASSERT_NE(f->svgIcon(), nullptr);
    EXPECT_EQ(f->svgIcon()->picture().pixelColor(16, 16), QColor(0x00c000));
    EXPECT_EQ(centre(f), QColor(0x00c000));
    // The page's own host is not contacted, since the icon has an address of its own.
    EXPECT_EQ(tunnel_.connects, QStringList{"a.b:443"});
}

TEST_F(ZandelTileTest, NewHeadersAloneNeverFetchAnSvgAgain)
{
    const QString icon = QStringLiteral("https://%1/i.svg").arg(kZandelHost);
    ZandelFavicon* f = favicon(QStringLiteral("https://%1/").arg(kZandelHost), icon);
    ASSERT_TRUE(settled(f));
    ASSERT_EQ(requestsFor("/i.svg").size(), 1);
    EXPECT_FALSE(requestsFor("/i.svg").first().headers.contains("Cookie"));
    open({kZandelHost});
    // The token is read from the store by a task, so the headers change some time after the host
    // is opened.
    ASSERT_TRUE(spinUntil([f] { return !f->headers().isEmpty(); }));
    EXPECT_EQ(f->headers().value("Cookie"), "access_token=tok-1");
    // The condition can't come true; this just turns the event loop for 300 ms, so that an
    // unwanted second request would show up in the count.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(requestsFor("/i.svg").size(), 1);
    EXPECT_EQ(f->shows(), ZandelIconShows::picture);
    // A new address does fetch.
    f->setOptions({.pageUrl = QStringLiteral("https://%1/").arg(kZandelHost), .iconUrl = "https://a.b/I.svg"});
    ASSERT_TRUE(spinUntil([&] { return requestsFor("/I.svg").size() == 1; }));
}

TEST_F(ZandelTileTest, TheCookieGoesOnlyOverHttpsToAnOpenedHostFromTheFirstBuildAfterItOpened)
{
    const QString page = QStringLiteral("https://%1/board").arg(kZandelHost);
    ZandelFavicon* f = favicon(page);
    ASSERT_TRUE(settled(f));
    EXPECT_EQ(f->shows(), ZandelIconShows::fallback) << "refused without the cookie";
    ASSERT_EQ(requestsFor("/favicon.ico").size(), 1);
    EXPECT_FALSE(requestsFor("/favicon.ico").first().headers.contains("Cookie"));

    // Opened elsewhere: a host that is no mini-app host gets nothing even when listed.
    open({kZandelHost, "a.b"});
    ASSERT_TRUE(spinUntil([f] { return f->shows() == ZandelIconShows::picture; }, 20'000));
    // Unlike the SVG that was already drawn, the refused favicon is asked for again once the
    // cookie is there.
    ASSERT_EQ(requestsFor("/favicon.ico").size(), 2);
    EXPECT_EQ(requestsFor("/favicon.ico").last().headers.value("Cookie"), "access_token=tok-1");
    ZandelFavicon* other = favicon("https://a.b/");
    ASSERT_TRUE(settled(other));
    // "a.b" is in the opened set too, so only its not being a mini-app host keeps the cookie back.
    EXPECT_FALSE(requestsFor("/favicon.ico").last().headers.contains("Cookie"));

    // The same opened host in the clear: no cookie leaves.
    ZandelFavicon* plain = favicon(QStringLiteral("http://%1/").arg(kZandelHost));
    ASSERT_TRUE(settled(plain));
    // The tunnel answers plain requests with 404 itself, so the fallback is expected here; what
    // counts is the recorded head below.
    EXPECT_EQ(plain->shows(), ZandelIconShows::fallback);
    ASSERT_EQ(tunnel_.plainHeads.size(), 1);
    EXPECT_FALSE(tunnel_.plainHeads.first().toLower().contains("cookie"));
    EXPECT_TRUE(tunnel_.plainHeads.first().startsWith("GET http://tool.apps.halvorn.app/favicon.ico"));
}

TEST_F(ZandelTileTest, EveryFailureEndsInTheSparkle)
{
    struct Case {
        const char* page;
        const char* icon;
    } cases[] = {
        {"ftp://a.b", ""},                      // no source at all
        {"https://a.b/", "https://a.b/gone.png"},   // 404
        {"https://a.b/", "https://a.b/page.png"},   // a page, not a picture
        {"https://a.b/", "https://a.b/gone.svg"},   // SVG 404
        {"https://a.b/", "https://a.b/broken.svg"}, // no drawable SVG
        {"https://c.d/", "https://c.d/i.png"},      // a certificate for other names
    };
    for (const Case& c : cases) {
        ZandelFavicon* f = favicon(c.page, c.icon);
        ASSERT_TRUE(settled(f)) << c.icon;
        EXPECT_EQ(f->shows(), ZandelIconShows::fallback) << c.page << " " << c.icon;
        EXPECT_EQ(f->picture().isNull(), true);
        // The sparkle is the accent colour in the middle of the square.
        EXPECT_EQ(centre(f), KitRoles::accent(AppPalette::light())) << c.icon;
    }
    // Four cases use "a.b", and each opens a tunnel of its own. The "c.d" case connects as well,
    // but under its own name, so it isn't in this count.
    EXPECT_EQ(tunnel_.connects.count("a.b:443"), 4) << "ftp never reaches the network";
}

TEST_F(ZandelTileTest, ThePageDeclaredIconReplacesTheFaviconOnceResolved)
{
    ZandelFavicon* f = favicon("https://a.b/app");
    ASSERT_TRUE(settled(f));
    EXPECT_EQ(f->source(), "https://a.b/favicon.ico");
    EXPECT_FALSE(f->explicitSource());
    // The key is the page's origin with a closing slash, without the "app" path of the view.
    scope_.read(zandelTestIdentities.notifier)->setState({{"https://a.b/", {.name = "Board", .iconUrl = "https://a.b/declared.png"}}});
    QApplication::processEvents();
    EXPECT_EQ(f->source(), "https://a.b/declared.png");
    EXPECT_TRUE(f->explicitSource());
    // The red favicon may still be showing while the new icon loads, so waiting for just any
    // picture would end too early. The wait is for the yellow pixel.
    ASSERT_TRUE(spinUntil([f] { return f->shows() == ZandelIconShows::picture && !f->picture().isNull() &&
                                       f->picture().pixelColor(1, 1) == QColor(Qt::yellow); }, 20'000));
    // An explicit icon is never replaced by the page's.
    ZandelFavicon* fixed = favicon("https://a.b/app", "https://a.b/i.svg");
    EXPECT_EQ(fixed->source(), "https://a.b/i.svg");
}

TEST_F(ZandelTileTest, ALateIdentityFromTheAppsPageRenamesTheTileAndSwapsTheIcon)
{
    // The real lookup: the page is read through the tunnel, and the stored entries come from a
    // preference file of this test.
    const QString prefsPath = dir_.file("prefs.json");
    // Unlike scope_, this container leaves the identity provider alone, so the page really is
    // read. It is local and gone before TearDown() runs, so the views built on it must be dropped
    // within the test.
    ProviderContainer live{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
        secureStoreProvider.overrideWith([this](Ref&) { return store_; }),
        preferenceStoreProvider.overrideWith([prefsPath](Ref&) { return std::make_shared<PreferenceStore>(prefsPath); }),
        zandelIdentityFetcherProvider.overrideWith([this](Ref&) {
            // The fetcher gets an empty token loader and host check, and a client with the same
            // certificates and tunnel as the cache; "a.b" could not be reached otherwise.
            return std::make_shared<ZandelIdentityFetcher>(
                ZandelIdentityFetcher::TokenLoader{}, ZandelIdentityFetcher::AllowedHosts{},
                std::make_shared<HttpClient>(HttpClientOptions{.sslConfiguration = tls_.clientSslConfiguration(), .proxy = tunnel_.proxy()}));
        }),
    }};
    // The views go before the scope they listen to.
    const auto dropViews = qScopeGuard([this] { qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); });
    auto* tile = add(new ZandelTile(live, {.app = {.host = "a.b", .name = "Stored name", .iconUrl = "", .pageUrl = "https://a.b/app"}, .width = 80}));
    auto* icon = add(new ZandelFavicon(live, {.pageUrl = "https://a.b/app"}));
    // Nothing is known yet: the stored name and the site's favicon.
    EXPECT_EQ(tile->shownName(), "Stored name");
    EXPECT_EQ(icon->source(), "https://a.b/favicon.ico");
    EXPECT_EQ(tile->favicon()->source(), "https://a.b/favicon.ico");

    ASSERT_TRUE(spinUntil([&] { return tile->shownName() == "Toolbox"; }, 20'000));
    EXPECT_EQ(tile->accessibleName(), "Toolbox");
    ASSERT_TRUE(spinUntil([&] { return icon->source() == "https://a.b/declared.png"; }, 20'000));
    EXPECT_EQ(tile->favicon()->source(), "https://a.b/declared.png");
    ASSERT_TRUE(spinUntil([icon] { return icon->shows() == ZandelIconShows::picture && !icon->picture().isNull() &&
                                          icon->picture().pixelColor(1, 1) == QColor(Qt::yellow); }, 20'000));
    // The tile, the favicon inside it and the separate favicon share one origin, and so one read.
    EXPECT_EQ(pageReads_, 1) << "one read of the page serves every view of its origin";
}

TEST_F(ZandelTileTest, TheTileNamesTheAppAndAnswersTapAndLongPress)
{
    // A resolved name wins over the stored one. A stored name that is empty, or equals the host
    // apart from case and blanks, counts as none, and the host is used. Its "app-" label is then
    // cut to eight characters after the dash: "app-0123456789ab" shows as "app-01234567", while
    // "app-0123" is short enough to stay whole. Other hosts are shown in full.
    struct Case {
        const char* host;
        const char* name;
        const char* identityName;
        const char* shown;
    } cases[] = {
        {"app-0123456789ab.apps.halvorn.app", "APP-0123456789AB.apps.halvorn.app", "", "app-01234567"},
        {"app-0123.apps.halvorn.app", "", "", "app-0123"},
        {"board.apps.halvorn.app", " board.apps.halvorn.app ", "", "board.apps.halvorn.app"},
        {"app-0123456789ab.apps.halvorn.app", "Planner", "", "Planner"},
        {"app-0123456789ab.apps.halvorn.app", "Planner", "Trip planner", "Trip planner"},
    };
    QHash<QString, ZandelIdentity> identities;
    for (const Case& c : cases)
        if (*c.identityName) identities.insert(QStringLiteral("https://%1/").arg(c.host), {.name = c.identityName});
    scope_.read(zandelTestIdentities.notifier)->setState(identities);
    int taps = 0;
    int holds = 0;
    QList<ZandelTile*> tiles;
    for (const Case& c : cases) {
        const QString page = QStringLiteral("https://%1/").arg(c.host);
        // Only the last case has its identity resolved; the others read the stored name.
        ZandelTileOptions o{.app = {.host = c.host, .name = c.name, .iconUrl = "", .pageUrl = *c.identityName ? page : ""},
                            .width = 80, .pinned = true, .onTap = [&] { ++taps; }, .onLongPress = [&] { ++holds; }};
        tiles.append(add(new ZandelTile(scope_, o)));
        EXPECT_EQ(tiles.last()->shownName(), c.shown) << c.host << " / " << c.name;
    }
    ZandelTile* tile = tiles.first();
    EXPECT_EQ(tile->width(), 80);
    EXPECT_EQ(tile->boxRect().size(), QSizeF(56, 56));
    EXPECT_EQ(tile->favicon()->size(), QSize(32, 32));
    // QRect::center() rounds to whole pixels, so the geometry is turned into a QRectF to compare
    // true middles.
    EXPECT_EQ(QRectF(tile->favicon()->geometry()).center(), tile->boxRect().center());
    EXPECT_EQ(tile->favicon()->shows(), ZandelIconShows::fallback) << "no page address: the sparkle";
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(tile);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), "app-01234567");

    // Anywhere on the tile: the name row is as good as the box.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(6, tile->height() - 3));
    EXPECT_EQ(taps, 1);
    QTest::mousePress(tile, Qt::LeftButton, {}, tile->boxRect().center().toPoint());
    // The press is held on the virtual clock, so the long press fires before the release, which
    // then must not count as a tap.
    clock_.advance(ZandelTile::kLongPressMs);
    QTest::mouseRelease(tile, Qt::LeftButton, {}, tile->boxRect().center().toPoint());
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(taps, 1) << "a long press is no tap";

    // Hover lifts the column to 1.06 over 150 ms.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), tile->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(tile, &enter);
    clock_.advance(150);
    EXPECT_DOUBLE_EQ(tile->liftScale(), 1.06);
    // The icon itself is resized with the lift: 32 × 1.06 is about 33.9, so its width must be
    // above 32.
    EXPECT_GT(tile->favicon()->width(), 32);
}

} // namespace
