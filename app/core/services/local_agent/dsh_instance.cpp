/*
 * Finds a harness already listening on the base URL, attaches to it and keeps one shared
 * attachment for the process. An attach first reads the kernel's socket tables to see which user
 * owns the port, then asks the harness to describe itself, starts a relay and writes a marked
 * block with the relay's endpoint and token into the harness's profile patch file. Callers go
 * through ensure, which reuses a live attachment, joins an attach in flight or starts a new one.
 * Disposal takes the block out again, so shutdown has to run for the patch file to be restored.
 */
#include "app/core/services/local_agent/dsh_instance.h"

#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

#include <unistd.h>

namespace {

const Logger kDshInstanceLog{"local_agent.dsh_instance"};

// A harness that has not described itself within 1.5 seconds counts as absent.
constexpr std::chrono::milliseconds kDshIdentifyLimit{1'500};
// Blocks are found again by comparing whole lines with these two texts, so a block written under a
// different wording would no longer be recognised or removed.
const QString kDshBeginMarker = QStringLiteral("# >>> halvorn managed — 由 Halvorn 维护，退出时自动移除");
const QString kDshEndMarker = QStringLiteral("# <<< halvorn");

QString dshRightTrimmed(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

QStringList dshLinesOf(const QString& text)
{
    // The two-character line end comes first in the pattern, so "a\r\nb\n" splits into a and b
    // with no empty line between them.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineEnd);
    // A final line end closes the last line rather than opening an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool dshIsMarker(const QString& line, const QString& marker)
{
    return dshRightTrimmed(line) == marker;
}

// Keeps the lines outside the marked blocks and drops the markers with what they enclose. Line
// ends come out as plain \n, and a text with nothing left becomes empty rather than a lone line
// end.
QString dshStripBlock(const QString& text)
{
    QStringList kept;
    bool skipping = false;
    for (const QString& line : dshLinesOf(text)) {
        if (!skipping && dshIsMarker(line, kDshBeginMarker)) {
            skipping = true;
            continue;
        }
        if (skipping) {
            if (dshIsMarker(line, kDshEndMarker)) skipping = false;
            continue;
        }
        kept.append(line);
    }
    return kept.isEmpty() ? QString() : kept.join(u'\n') + u'\n';
}

// True when some line is neither blank nor a comment. A bare "[]" counts as an entry too.
bool dshHasEntries(const QString& text)
{
    for (const QString& line : dshLinesOf(text)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) return true;
    }
    return false;
}

// Whole through a temporary file and rename, readable by the owner alone: the block carries the
// relay's token, and a crash mid-write must not cost the owner's entries.
bool dshWritePrivately(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Permissions are narrowed before the first byte is written, so the token never sits in a file
    // with wider ones.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// A missing file reads as empty text, while one that exists but cannot be opened gives none.
// Callers stop on none, since patching an empty text instead would overwrite the owner's entries.
std::optional<QString> dshReadText(const QString& path)
{
    QFile file(path);
    if (!file.exists()) return QString();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

std::optional<QHostAddress> dshTableAddress(const QString& hex)
{
    bool ok = false;
    if (hex.size() == 8) {
        // On a little-endian machine "0100007F" parses to 0x0100007F, and the byte swap below
        // makes it 0x7F000001, which is 127.0.0.1.
        const quint32 raw = hex.toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        // The kernel prints the address as a host-order word of network-order bytes.
        return QHostAddress(qFromBigEndian(qToLittleEndian(raw)));
    }
    if (hex.size() == 32) {
        Q_IPV6ADDR bytes;
        for (int word = 0; word < 4; ++word) {
            const quint32 raw = hex.mid(word * 8, 8).toUInt(&ok, 16);
            if (!ok) return std::nullopt;
            // Each of the four words is printed like an IPv4 address, so its lowest byte comes
            // first: a last word of "01000000" puts 1 into byte 15, which gives ::1.
            for (int b = 0; b < 4; ++b) bytes[word * 4 + b] = quint8((raw >> (8 * b)) & 0xff);
        }
        return QHostAddress(bytes);
    }
    return std::nullopt;
}

bool dshReachableFromLoopback(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return v4 == 0 || (v4 >> 24) == 127;
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6);
}

bool dshIsLoopbackBase(const QUrl& base)
{
    const QString host = base.host();
    // QHostAddress parses only literal addresses and looks up no names, so localhost needs its own
    // test.
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString dshReadProcTable(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.readAll());
}

struct DshInstancesState {
    std::shared_ptr<DshInstance> current;
    // Set while an attach is in flight, so that later callers wait for that one instead of
    // starting a second.
    std::optional<Completer<std::shared_ptr<DshInstance>>> pending;
    // Bumped by shutdown, so an attach that ends afterwards is disposed at once.
    int generation = 0;
};

DshInstancesState& dshInstances()
{
    // Never destroyed: the exit steps release the attachment while the event loop still runs.
    static auto* state = new DshInstancesState();
    return *state;
}

Task<void> dshRunAttach(QUrl base, std::optional<HostToolSurface> surface, Completer<std::shared_ptr<DshInstance>> done)
{
    DshInstancesState& state = dshInstances();
    // Remembered before the wait. If shutdown raises the counter from 0 to 1 meanwhile, the
    // finished instance no longer matches, is disposed and reaches the waiters as null.
    const int generation = state.generation;
    try {
        auto attaching = DshInstance::attach(base, surface);
        std::shared_ptr<DshInstance> instance = co_await std::move(attaching);
        if (instance && generation != state.generation) {
            instance->dispose();
            instance.reset();
        }
        if (instance) state.current = instance;
        // Cleared before the waiters are woken, so a caller that resumes and still needs an
        // instance does not find a finished attach here.
        state.pending.reset();
        done.complete(instance);
    } catch (...) {
        state.pending.reset();
        done.completeError(std::current_exception());
    }
}

} // namespace

DshForeignListenerError::DshForeignListenerError(const QUrl& base)
    : std::runtime_error(("the port of " + base.toString() + " belongs to another user").toStdString())
{
}

// Reads rows in the layout of /proc/net/tcp: field 1 is the local address and port in hex, field 3
// the state, field 7 the uid. For port 3080 a row matches with "0100007F:0C08" and state 0A. The
// heading row drops out because its first field does not end in a colon.
QList<uint> dshListenerUids(const QString& socketTable, quint16 port)
{
    QList<uint> uids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& line : socketTable.split(u'\n')) {
        const QStringList fields = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 8 || !fields[0].endsWith(u':')) continue;
        if (fields[3] != QLatin1String("0A")) continue; // LISTEN
        const qsizetype colon = fields[1].lastIndexOf(u':');
        if (colon < 0) continue;
        bool ok = false;
        // A failed parse yields 0, so ok is tested too, or a malformed row would match port 0.
        if (fields[1].mid(colon + 1).toUInt(&ok, 16) != port || !ok) continue;
        const std::optional<QHostAddress> address = dshTableAddress(fields[1].left(colon));
        if (!address || !dshReachableFromLoopback(*address)) continue;
        const uint uid = fields[7].toUInt(&ok);
        if (ok) uids.append(uid);
    }
    return uids;
}

DshListenerOwner dshListenerOwner(const QUrl& base, std::optional<QStringList> tcpTables, std::optional<uint> uid)
{
    // The socket tables list this machine's sockets only, so a base elsewhere is answered without
    // a lookup.
    if (!dshIsLoopbackBase(base)) return DshListenerOwner::us;
    const QStringList tables = tcpTables ? *tcpTables : QStringList{dshReadProcTable("/proc/net/tcp"), dshReadProcTable("/proc/net/tcp6")};
    const quint16 port = quint16(base.port(base.scheme() == QLatin1String("https") ? 443 : 80));
    const uint me = uid.value_or(uint(::getuid()));
    QList<uint> owners;
    for (const QString& table : tables) owners += dshListenerUids(table, port);
    if (owners.isEmpty()) return DshListenerOwner::nobody;
    // One foreign listener decides the answer: owners 1000 and 1001 give other for user 1000, as
    // IPv4 and IPv6 sockets on one port can belong to different users.
    for (uint owner : owners)
        if (owner != me) return DshListenerOwner::other;
    return DshListenerOwner::us;
}

QUrl dshAttachBase(const QProcessEnvironment& env)
{
    const QString value = env.value("HALVORN_DSH_URL");
    if (!value.isEmpty()) {
        const QUrl url(value, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) return url;
    }
    return QUrl("http://127.0.0.1:3080");
}

// Only a non-empty version string makes the answer a harness; the home is optional. A timeout or
// failed call that raises a standard exception ends as none, like a wrong answer.
Task<std::optional<DshHostIdentity>> dshIdentify(std::shared_ptr<DshRpcClient> client)
{
    try {
        auto describing = client->call("host.describe", Json::object(), kDshIdentifyLimit);
        const Json value = co_await std::move(describing);
        const Json* version = json::find(value, "version");
        if (!version || !version->is_string() || version->get<std::string>().empty()) co_return std::nullopt;
        DshHostIdentity identity{QString::fromStdString(version->get<std::string>()), std::nullopt};
        if (const Json* home = json::find(value, "home"); home && home->is_string() && !home->get<std::string>().empty())
            identity.home = QString::fromStdString(home->get<std::string>());
        co_return identity;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Leaves a lone "/" intact, so a root directory does not turn into an empty segment.
QString dshTrimTrailingSeparators(const QString& segment)
{
    QString trimmed = segment;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    return trimmed;
}

// The first non-empty source wins: the home the running harness reports, since its environment may
// differ from ours, then DSH_HOME, then .dsh under the user's home. A user home of /home/a gives
// /home/a/.dsh/profiles/web/varivu.patch.yml.
std::optional<QString> dshProfilePatchPath(const std::optional<QString>& identityHome, const QMap<QString, QString>& env,
                                           const std::optional<QString>& userHome)
{
    QStringList segments;
    if (identityHome && !identityHome->isEmpty()) segments = {*identityHome};
    else if (!env.value("DSH_HOME").isEmpty()) segments = {env.value("DSH_HOME")};
    else if (userHome && !userHome->isEmpty()) segments = {*userHome, ".dsh"};
    else return std::nullopt;
    segments << "profiles" << "web" << "varivu.patch.yml";
    QString path;
    for (const QString& segment : segments) {
        if (!path.isEmpty() && !path.endsWith(u'/')) path += u'/';
        path += dshTrimTrailingSeparators(segment);
    }
    return path;
}

QString dshMcpPatchYaml(const QUrl& endpoint, const QString& token)
{
    return QStringLiteral("- insert:\n"
                          "    - id: mcp-halvorn\n"
                          "      name: '@deepseek-ai/dsh-mcp-client'\n"
                          "      config:\n"
                          "        serverName: halvorn\n"
                          "        transport: streamable-http\n"
                          "        url: %1\n"
                          "        headers:\n"
                          "          Authorization: Bearer %2\n"
                          "        failOnStartupError: false\n")
        .arg(endpoint.toString(), token);
}

// Any earlier block is stripped first, so repeated mounts leave exactly one. Lines holding only
// "[]" go as well, because an empty YAML list cannot be followed by further list items.
QString dshPatchWithHalvornBlock(const QString& fileText, const QString& block)
{
    QStringList kept;
    for (const QString& line : dshLinesOf(dshStripBlock(fileText)))
        if (line.trimmed() != QLatin1String("[]")) kept.append(line);
    QString rest = kept.join(u'\n');
    rest = rest.trimmed().isEmpty() ? QString() : dshRightTrimmed(rest) + u'\n';
    return rest + kDshBeginMarker + u'\n' + dshRightTrimmed(block) + u'\n' + kDshEndMarker + u'\n';
}

QString dshPatchWithoutHalvornBlock(const QString& fileText)
{
    // Without a block the text goes back untouched, its original line ends included.
    if (dshHalvornBlockCount(fileText) == 0) return fileText;
    const QString rest = dshStripBlock(fileText);
    if (dshHasEntries(rest)) return rest;
    const QString trimmed = dshRightTrimmed(rest);
    // With no entries left, an explicit empty list keeps the file a YAML list: "# mine" followed
    // by our block becomes "# mine" and "[]".
    return trimmed.isEmpty() ? QStringLiteral("[]\n") : trimmed + QStringLiteral("\n[]\n");
}

int dshHalvornBlockCount(const QString& fileText)
{
    int count = 0;
    for (const QString& line : dshLinesOf(fileText))
        if (dshIsMarker(line, kDshBeginMarker)) ++count;
    return count;
}

// The first ticket is granted at once and later ones queue in order of arrival. A holder has to
// call leave, or nobody behind it gets a turn.
std::shared_ptr<DshTurnQueue::Ticket> DshTurnQueue::join()
{
    auto ticket = std::make_shared<Ticket>();
    if (!holder_) {
        holder_ = ticket;
        ticket->granted.complete(true);
    } else {
        waiting_.push_back(ticket);
    }
    return ticket;
}

void DshTurnQueue::leave(const std::shared_ptr<Ticket>& ticket)
{
    if (!ticket) return;
    if (holder_ != ticket) {
        std::erase(waiting_, ticket);
        // Wakes whoever still awaits this ticket, with false for a turn that was given up.
        ticket->granted.complete(false);
        return;
    }
    holder_.reset();
    if (waiting_.empty()) return;
    // The new holder is in place before its grant completes, so code resumed by the grant sees a
    // consistent queue. The local copy keeps the ticket alive even if that code changes the
    // holder.
    holder_ = waiting_.front();
    waiting_.pop_front();
    std::shared_ptr<Ticket> next = holder_;
    next->granted.complete(true);
}

DshInstance::~DshInstance()
{
    dispose();
}

Task<std::shared_ptr<DshInstance>> DshInstance::attach(QUrl base, std::optional<HostToolSurface> surface)
{
    // Only a harness of this user gets the owner's prompts, rulings and the relay's token.
    const DshListenerOwner owner = dshListenerOwner(base);
    if (owner == DshListenerOwner::nobody) co_return std::shared_ptr<DshInstance>();
    if (owner == DshListenerOwner::other) throw DshForeignListenerError(base);
    auto client = std::make_shared<DshRpcClient>(base);
    auto identifying = dshIdentify(client);
    const std::optional<DshHostIdentity> identity = co_await std::move(identifying);
    if (!identity) {
        client->close();
        co_return std::shared_ptr<DshInstance>();
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> envMap;
    // An unset variable arrives as an empty value, which the path lookup treats as missing.
    envMap.insert("DSH_HOME", env.value("DSH_HOME"));
    const QString userHome = !env.value("HOME").isEmpty() ? env.value("HOME") : env.value("USERPROFILE");
    std::shared_ptr<DshInstance> instance(new DshInstance());
    instance->base_ = base;
    instance->rpc_ = client;
    instance->patchPath_ = dshProfilePatchPath(identity->home, envMap, userHome.isEmpty() ? std::nullopt : std::optional(userHome));
    instance->relay_ = DshMcpRelay::start();
    instance->version_ = identity->version;
    // Comes last because mounting needs the relay and the patch path set above.
    instance->adoptSurface(surface);
    co_return instance;
}

Task<bool> DshInstance::alive()
{
    if (disposed_) co_return false;
    // Ownership is checked again before each call, since the harness may have quit and another
    // user's program taken the port.
    if (dshListenerOwner(base_) != DshListenerOwner::us) co_return false;
    auto identifying = dshIdentify(rpc_);
    const std::optional<DshHostIdentity> identity = co_await std::move(identifying);
    // The instance may have been disposed during the wait, so the flag is read once more.
    co_return identity.has_value() && !disposed_;
}

// The upstream changes with each surface, but the file is written only until one mount succeeds,
// because the block names the relay and not the surface behind it. A failed mount is tried again
// at the next call.
void DshInstance::adoptSurface(const std::optional<HostToolSurface>& surface)
{
    if (!surface || disposed_) return;
    relay_->setUpstream(*surface);
    if (!mounted_) mountToolSurface();
}

void DshInstance::mountToolSurface()
{
    // A profile directory that does not exist is left uncreated, and the surface stays unmounted.
    if (!patchPath_ || !QFileInfo(*patchPath_).dir().exists()) return;
    const std::optional<QString> text = dshReadText(*patchPath_);
    if (!text) return;
    const QString patched = dshPatchWithHalvornBlock(*text, dshMcpPatchYaml(relay_->endpoint(), relay_->token()));
    if (dshWritePrivately(*patchPath_, patched)) mounted_ = true;
    else kDshInstanceLog.w("cannot write the harness profile patch");
}

void DshInstance::unmountToolSurface()
{
    if (!patchPath_ || !QFileInfo::exists(*patchPath_)) return;
    // Reads the file afresh instead of restoring a saved copy, so entries the owner changed since
    // the mount survive.
    const std::optional<QString> text = dshReadText(*patchPath_);
    if (!text) return;
    if (dshWritePrivately(*patchPath_, dshPatchWithoutHalvornBlock(*text))) mounted_ = false;
    else kDshInstanceLog.w("cannot restore the harness profile patch");
}

Task<bool> DshInstance::toolSurfaceReady()
{
    // Without a mounted block the harness has not been pointed at the relay, so there is no
    // handshake to wait for.
    if (!patchPath_ || !mounted_) co_return false;
    auto waiting = relay_->waitHandshake();
    const bool ready = co_await std::move(waiting);
    co_return ready;
}

Task<std::shared_ptr<DshMuxChannel>> DshInstance::mux()
{
    if (channel_ && !channel_->isClosed()) co_return std::shared_ptr<DshMuxChannel>(channel_);
    if (channel_) {
        channel_->close();
        channel_.reset();
    }
    auto connecting = DshMuxChannel::connect(base_);
    std::shared_ptr<DshMuxChannel> channel = co_await std::move(connecting);
    channel_ = channel;
    co_return channel;
}

void DshInstance::dispose()
{
    if (disposed_) return;
    // Set first, so a second call, such as the destructor's, does nothing.
    disposed_ = true;
    if (channel_) channel_->close();
    if (rpc_) rpc_->close();
    if (relay_) {
        // The block goes before the relay closes, so the patch file does not name an endpoint that
        // is already gone.
        unmountToolSurface();
        relay_->close();
    }
}

Task<std::shared_ptr<DshInstance>> DshInstances::ensure(QUrl base, std::optional<HostToolSurface> surface)
{
    DshInstancesState& state = dshInstances();
    if (state.pending) {
        // Copied because the running attach clears the shared slot before this caller resumes.
        Completer<std::shared_ptr<DshInstance>> pending = *state.pending;
        auto waiting = pending.future();
        std::shared_ptr<DshInstance> instance = co_await std::move(waiting);
        if (instance) {
            auto checking = instance->alive();
            if (co_await std::move(checking)) {
                // The attach ran with the surface of the caller that started it, so a joining
                // caller hands over its own here.
                instance->adoptSurface(surface);
                co_return instance;
            }
        }
    }
    if (std::shared_ptr<DshInstance> instance = state.current) {
        auto checking = instance->alive();
        if (co_await std::move(checking)) {
            instance->adoptSurface(surface);
            co_return instance;
        }
        // Another caller may have replaced the current instance during the check, and that newer
        // one must stay.
        if (state.current == instance) state.current.reset();
        instance->dispose();
    }
    // Looked up again because another caller may have started an attach during the waits above.
    if (!state.pending) {
        Completer<std::shared_ptr<DshInstance>> started;
        // Stored before the task starts: an attach that ended without suspending would otherwise
        // clear the slot first and leave a finished attach in it.
        state.pending = started;
        fireAndForget("dsh.attach", dshRunAttach(base, surface, started));
        auto waiting = started.future();
        std::shared_ptr<DshInstance> attached = co_await std::move(waiting);
        co_return attached;
    }
    Completer<std::shared_ptr<DshInstance>> pending = *state.pending;
    auto waiting = pending.future();
    std::shared_ptr<DshInstance> attached = co_await std::move(waiting);
    if (attached) attached->adoptSurface(surface);
    co_return attached;
}

void DshInstances::shutdown()
{
    DshInstancesState& state = dshInstances();
    // Covers an attach still in flight, which is not waited for; it sees the new number when it
    // ends and disposes its own instance.
    ++state.generation;
    std::shared_ptr<DshInstance> instance = std::move(state.current);
    state.current.reset();
    if (instance) instance->dispose();
}

// May be null, and does not check that the harness still answers; ensure does that.
std::shared_ptr<DshInstance> DshInstances::current()
{
    return dshInstances().current;
}
