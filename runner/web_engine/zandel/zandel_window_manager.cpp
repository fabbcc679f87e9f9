/*
 * Channel calls arrive in handle(), which opens, retargets or closes mini-app windows, each owned
 * here under a host key. Windows call back through windowActivated() and windowClosedByUser(), so
 * focus and order of use follow the user as well as the channel. The window map, the recency list
 * and the focused key describe the same set and have to change together. A change ends in
 * report(), which sends the whole state rather than a difference.
 */
#include "runner/web_engine/zandel/zandel_window_manager.h"

#include "runner/web_engine/zandel/zandel_rules.h"

#include <algorithm>

ZandelOpenArgs ZandelOpenArgs::read(const QVariant& args)
{
    ZandelOpenArgs a;
    a.url = ChannelArgs::text(args, QStringLiteral("url"));
    a.host = ChannelArgs::text(args, QStringLiteral("host"));
    a.title = ChannelArgs::text(args, QStringLiteral("title"));
    a.dark = ChannelArgs::flag(args, QStringLiteral("dark"));
    a.reloadLabel = ChannelArgs::text(args, QStringLiteral("reloadLabel"));
    a.forwardLabel = ChannelArgs::text(args, QStringLiteral("forwardLabel"));
    a.discussLabel = ChannelArgs::text(args, QStringLiteral("discussLabel"));
    a.navBackLabel = ChannelArgs::text(args, QStringLiteral("navBackLabel"));
    a.navForwardLabel = ChannelArgs::text(args, QStringLiteral("navForwardLabel"));
    a.canDiscuss = ChannelArgs::flag(args, QStringLiteral("canDiscuss"));
    const QVariantMap mic = ChannelArgs::map(args, QStringLiteral("micLabels"));
    // Values that aren't strings are dropped, so a label sent as 42 never reaches the map.
    for (auto it = mic.begin(); it != mic.end(); ++it)
        if (it.value().typeId() == QMetaType::QString) a.micLabels.insert(it.key(), it.value());
    a.mark = ChannelArgs::bytes(args, QStringLiteral("mark"));
    a.token = ChannelArgs::text(args, QStringLiteral("token"));
    return a;
}

ZandelWindowManager::ZandelWindowManager(Factory factory, Report report)
    : factory_(std::move(factory)), report_(std::move(report))
{
}

ZandelWindowManager::~ZandelWindowManager()
{
    // No report: the channel's far end may be gone already.
    windows_.clear();
    closed_.clear();
}

MethodReply ZandelWindowManager::handle(const MethodCall& call)
{
    if (call.method == QLatin1String("open")) {
        if (!ChannelArgs::isMap(call.arguments)) return MethodResult::error(QStringLiteral("BAD_ARGS"), QStringLiteral("expected map"));
        open(ZandelOpenArgs::read(call.arguments));
    } else if (call.method == QLatin1String("close")) {
        close(ChannelArgs::text(call.arguments, QStringLiteral("host")));
    } else if (call.method == QLatin1String("closeAll")) {
        closeAll();
    } else {
        return MethodResult::notImplemented();
    }
    // Success means the call was understood: an open without a URL, or a close for an unknown
    // host, also ends here without a report.
    return MethodResult::success();
}

void ZandelWindowManager::open(const ZandelOpenArgs& args)
{
    dropClosed();
    if (args.url.isEmpty()) return;
    // An explicit host wins over the one taken from the URL. It is lowercased because close() does
    // the same, so "Notes.Example" and "notes.example" reach one window.
    const QString key = args.host.isEmpty() ? zandelUrlHost(args.url) : args.host.toLower();
    if (key.isEmpty()) return;
    if (auto found = windows_.find(key); found != windows_.end()) {
        if (found->second->launchUrl() != args.url) found->second->apply(args);
        else found->second->bringToFront();
    } else {
        while (static_cast<int>(windows_.size()) >= kMaxWindows && !recency_.empty()) closeHost(recency_.front());
        std::unique_ptr<ZandelWindowBase> window = factory_(key, *this);
        // The raw pointer outlives the move into the map, which takes ownership on the next
        // statement.
        ZandelWindowBase* shown = window.get();
        // The window system activates it later, which reports once more with the same hosts.
        windows_.emplace(key, std::move(window));
        // Applied only once the window is in the map, because windowActivated() ignores keys it
        // can't find there.
        shown->apply(args);
    }
    touch(key);
    focused_ = key;
    report();
}

void ZandelWindowManager::close(const QString& host)
{
    dropClosed();
    const QString key = host.toLower();
    if (key.isEmpty() || !windows_.count(key)) return;
    closeHost(key);
    report();
}

void ZandelWindowManager::closeAll()
{
    dropClosed();
    if (windows_.empty()) return;
    // hosts() returns its own list, so closeHost() can erase from the map during the loop.
    for (const QString& key : hosts()) closeHost(key);
    report();
}

void ZandelWindowManager::windowActivated(const QString& key)
{
    if (!windows_.count(key)) return;
    focused_ = key;
    touch(key);
    report();
}

void ZandelWindowManager::windowClosedByUser(const QString& key)
{
    auto found = windows_.find(key);
    if (found == windows_.end()) return;
    // Kept until the next call: the window is still inside its own close handling.
    closed_.push_back(std::move(found->second));
    windows_.erase(found);
    std::erase(recency_, key);
    // No successor is picked: the focus stays empty until another window is activated or opened.
    if (focused_ == key) focused_.clear();
    report();
}

QStringList ZandelWindowManager::hosts() const
{
    QStringList keys;
    for (const auto& [key, window] : windows_) keys << key;
    return keys;
}

ZandelWindowBase* ZandelWindowManager::window(const QString& key) const
{
    const auto found = windows_.find(key);
    return found == windows_.end() ? nullptr : found->second.get();
}

void ZandelWindowManager::closeHost(const QString& key)
{
    auto found = windows_.find(key);
    if (found == windows_.end()) return;
    std::unique_ptr<ZandelWindowBase> window = std::move(found->second);
    windows_.erase(found);
    std::erase(recency_, key);
    if (focused_ == key) focused_.clear();
    // Destroyed last, when the key is already gone from the map, so a callback for it during
    // destruction returns early and reports nothing.
    window.reset();
}

void ZandelWindowManager::touch(const QString& key)
{
    // Removing the key first keeps it in the list once, with the least recently used at the front:
    // touching a in a, b, c gives b, c, a, and b is the next to be evicted.
    std::erase(recency_, key);
    recency_.push_back(key);
}

void ZandelWindowManager::report()
{
    if (!report_) return;
    QVariantMap r;
    QVariantList keys;
    for (const QString& key : hosts()) keys << key;
    r.insert(QStringLiteral("hosts"), keys);
    // With nothing focused the entry is still sent, as a null value rather than an empty string.
    r.insert(QStringLiteral("focused"), focused_.isEmpty() ? QVariant() : QVariant(focused_));
    report_(r);
}

// Destroys the windows the user closed. It must not run while one of them is still in its close
// handling, so the report callback must not call open(), close() or closeAll() directly from
// windowClosedByUser().
void ZandelWindowManager::dropClosed() { closed_.clear(); }
