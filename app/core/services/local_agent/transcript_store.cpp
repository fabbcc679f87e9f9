/*
 * Keeps each conversation as monthly files of JSON lines, called shards, with its archived media
 * in a "files" folder beside them. append(), markBoundary(), deleteEntry() and the eviction marks
 * change shards through one chain, which stores on the same root share together with the sets of
 * ids already seen. recent() reads the shards backwards up to a boundary or a budget.
 * enforceMediaQuota() deletes the oldest media and has markEvicted() update the lines that point
 * to them. Failures in these operations are mostly logged and leave the caller with an empty
 * result or none.
 */
#include "app/core/services/local_agent/transcript_store.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "platform/async/serial_chain.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace {

const Logger kTranscriptLog{"local_agent.transcripts"};

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const char* roleName(TranscriptRole role)
{
    switch (role) {
    case TranscriptRole::owner: return "owner";
    case TranscriptRole::self: return "self";
    case TranscriptRole::other: return "other";
    }
    return "other";
}

// The reverse of roleName(). A role that is not a string or not known reads as other, so it cannot
// pass for the owner.
TranscriptRole roleNamed(const Json& value)
{
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        if (name == "owner") return TranscriptRole::owner;
        if (name == "self") return TranscriptRole::self;
    }
    return TranscriptRole::other;
}

// Indent -1 keeps the JSON on one line and line breaks inside strings are escaped, which the
// one-entry-per-line format depends on. The replace handler puts a substitute for invalid UTF-8
// where the default would throw.
std::string compactJson(const Json& j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Creates every missing folder from `base` down to `path` as private to this user.
void makePrivatePath(const QString& base, const QString& path)
{
    // The path must lie below base. With base /w and path /w/a/b the parts are "a" and "b",
    // created in turn with owner-only rights; base itself is made with the default rights, and
    // folders that exist keep theirs.
    const QString relative = QDir(base).relativeFilePath(path);
    QDir dir(base);
    if (!dir.exists() && !QDir().mkpath(base)) throw std::runtime_error("cannot create " + base.toStdString());
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (!dir.exists(part) && !dir.mkdir(part, kPrivateDir))
            throw std::runtime_error("cannot create " + dir.filePath(part).toStdString());
        dir.cd(part);
    }
}

// Whole lines of a file, decoded as UTF-8 with bad sequences replaced.
QList<QByteArray> readShardLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    // A file that ends in a line break gives one empty element at the end: "a\nb\n" splits into
    // "a", "b" and "". Callers have to skip blank lines.
    return QString::fromUtf8(file.readAll()).toUtf8().split('\n');
}

void appendShardLine(const QString& path, const QByteArray& line)
{
    QFile file(path);
    // The permissions apply only when the open creates the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile))
        throw std::runtime_error("cannot append to " + path.toStdString() + ": " + file.errorString().toStdString());
    // The write may only reach QFile's buffer, so the flush is needed to notice a full disk here.
    // The extra 1 is the line break.
    if (file.write(line + '\n') != line.size() + 1 || !file.flush())
        throw std::runtime_error("cannot append to " + path.toStdString() + ": " + file.errorString().toStdString());
}

QByteArray joinedLines(const QList<QByteArray>& lines)
{
    // Without this check an empty list would give a file with a single blank line.
    if (lines.isEmpty()) return {};
    return lines.join('\n') + '\n';
}

// A folder that does not exist gives an empty list.
QStringList shardsOf(const QString& folder)
{
    QStringList shards;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files))
        shards << info.absoluteFilePath();
    return shards;
}

} // namespace

// The state that stores on one root have in common. The ids in seen are kept per conversation and
// touched only inside steps of the chain, which is what protects them.
struct TranscriptStore::Shared {
    SerialChain chain;
    QHash<QString, QSet<QString>> seen;
};

namespace {

// The map holds weak pointers, so a state lives as long as some store or running operation holds
// it. After the last one is gone, the next store on that root starts with empty sets and seeds
// them from disk again.
std::shared_ptr<TranscriptStore::Shared> sharedStateFor(const QString& root)
{
    static std::map<QString, std::weak_ptr<TranscriptStore::Shared>> states;
    std::weak_ptr<TranscriptStore::Shared>& slot = states[root];
    std::shared_ptr<TranscriptStore::Shared> state = slot.lock();
    if (!state) {
        state = std::make_shared<TranscriptStore::Shared>();
        slot = state;
    }
    return state;
}

} // namespace

// The root is made absolute and clean before the lookup, so /w and /w/ get the same chain. shared_
// is built from root_, which therefore has to be initialised first.
TranscriptStore::TranscriptStore(const QString& workspaceRoot, int64_t mediaQuota)
    : root_(QDir::cleanPath(QDir(workspaceRoot).absolutePath())), mediaQuota_(mediaQuota),
      shared_(sharedStateFor(root_))
{
}

QString TranscriptStore::root() const
{
    return root_ + QStringLiteral("/halvorn/memory/conversations");
}

QString TranscriptStore::dirFor(const QString& conversationId) const
{
    return root() + u'/' + safeSegment(conversationId);
}

// Months are those of local time. The zero-padded month makes name order the same as time order,
// which recent() relies on.
QString TranscriptStore::shardName(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM")) + QStringLiteral(".jsonl");
}

// Makes one folder or file name out of free text. Characters other than ASCII letters, digits,
// ".", "_" and "-" become "_", one for each UTF-16 unit, so a/b turns into a_b.
QString TranscriptStore::safeSegment(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const bool kept = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                          c == u'.' || c == u'_' || c == u'-';
        out += kept ? c : u'_';
    }
    // Leading dots go, so the result is neither hidden nor a step to the parent folder: "../x" is
    // first ".._x" and then "_x", while ".." ends up empty and becomes "unknown".
    qsizetype dots = 0;
    while (dots < out.size() && out[dots] == u'.') ++dots;
    out.remove(0, dots);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString TranscriptStore::stamp()
{
    return stampOf(Clock::current().now().toLocalTime());
}

// Writes the time in the zone it already has. A microsecondsPart from 1 to 999 extends the
// milliseconds, so .250 with 7 becomes .250007.
QString TranscriptStore::stampOf(const QDateTime& time, int microsecondsPart)
{
    const QDateTime& local = time;
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microsecondsPart > 0) text += QStringLiteral("%1").arg(microsecondsPart, 3, 10, QChar(u'0'));
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the division works on the absolute value: an offset of
    // -12600 seconds is 210 minutes and gives -03:30.
    const int minutes = std::abs(offset) / 60;
    text += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                .arg(minutes / 60, 2, 10, QChar(u'0'))
                .arg(minutes % 60, 2, 10, QChar(u'0'));
    return text;
}

QString TranscriptStore::currentShardPath(const QString& conversationId) const
{
    return dirFor(conversationId) + u'/' + shardName(Clock::current().now());
}

// Returns nullopt for a line that is blank, malformed or without an id, and readers skip it, so
// one bad line does not cost the rest of the shard.
std::optional<TranscriptEntry> TranscriptStore::parseLine(const QByteArray& line)
{
    if (line.trimmed().isEmpty()) return std::nullopt;
    const std::optional<Json> parsed = json::tryParse(std::string_view(line.constData(), size_t(line.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    try {
        TranscriptEntry entry;
        entry.id = json::read<QString>(j, "id");
        if (entry.id.isEmpty()) return std::nullopt;
        entry.ts = json::read<QString>(j, "ts");
        if (json::read<bool>(j, "boundary", false)) {
            // The id is set whatever the line carried, because recent() recognises a boundary by
            // its id alone.
            entry.id = kBoundaryId;
            entry.role = TranscriptRole::self;
            return entry;
        }
        entry.from = json::read<QString>(j, "from");
        entry.name = json::read<QString>(j, "name");
        if (const Json* role = json::find(j, "role")) entry.role = roleNamed(*role);
        entry.text = json::read<QString>(j, "text");
        if (const Json* files = json::find(j, "files"); files && !files->is_null()) {
            for (const Json& f : json::asArray(*files, "files")) {
                // A bad file entry is dropped while the message itself is kept.
                if (!f.is_object()) continue;
                const Json* name = json::find(f, "name");
                if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
                // A file without a usable path keeps an empty optional, which is how an evicted
                // file looks to readers; the "evicted" flag itself is not read.
                TranscriptFile file{json::toQString(name->get<std::string>()), std::nullopt, 0};
                if (const Json* path = json::find(f, "path"); path && path->is_string() && !path->empty() &&
                                                            !path->get_ref<const std::string&>().empty())
                    file.path = json::toQString(path->get<std::string>());
                if (const Json* bytes = json::find(f, "bytes"); bytes && bytes->is_number_integer())
                    file.bytes = bytes->get<int64_t>();
                entry.files.append(file);
            }
        }
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes what parseLine() reads back. Empty file lists and sizes of 0 are left out, and both read
// back as the same defaults.
QByteArray TranscriptStore::encodeLine(const TranscriptEntry& entry)
{
    Json j = Json::object();
    j["ts"] = json::toStd(entry.ts);
    j["id"] = json::toStd(entry.id);
    j["from"] = json::toStd(entry.from);
    j["name"] = json::toStd(entry.name);
    j["role"] = roleName(entry.role);
    j["text"] = json::toStd(entry.text);
    if (!entry.files.isEmpty()) {
        Json files = Json::array();
        for (const TranscriptFile& f : entry.files) {
            Json file = Json::object();
            file["name"] = json::toStd(f.name);
            if (f.path) file["path"] = json::toStd(*f.path);
            else file["evicted"] = true;
            if (f.bytes > 0) file["bytes"] = f.bytes;
            files.push_back(std::move(file));
        }
        j["files"] = std::move(files);
    }
    return QByteArray::fromStdString(compactJson(j));
}

QSet<QString>& TranscriptStore::seenFor(Shared& shared, const QString& conversationId) const
{
    // The reference returned points into the hash and holds only until another conversation is
    // inserted, so use it within the same step and not across a wait.
    auto found = shared.seen.find(conversationId);
    if (found != shared.seen.end()) return *found;
    // Seeded from the current month's shard once, whichever operation asks first.
    QSet<QString> ids;
    try {
        const QString shard = currentShardPath(conversationId);
        if (QFileInfo::exists(shard))
            for (const QByteArray& line : readShardLines(shard))
                if (auto read = parseLine(line)) ids.insert(read->id);
    } catch (const std::exception& e) {
        kTranscriptLog.w("cannot read the shard to seed its ids", e);
    }
    // Stored even when the read failed, so seeding is not tried again for this conversation while
    // the shared state lives.
    return *shared.seen.insert(conversationId, ids);
}

Task<void> TranscriptStore::append(QString conversationId, TranscriptEntry entry)
{
    if (conversationId.isEmpty() || entry.id.isEmpty()) co_return;
    std::shared_ptr<Shared> shared = shared_;
    // The captures are references into this coroutine's frame, and op is a local of it too, so
    // they stay valid because the method waits for the step before it returns.
    auto op = [&]() -> Task<void> {
        try {
            const QString shard = currentShardPath(conversationId);
            QSet<QString>& seen = seenFor(*shared, conversationId);
            // The ids come from the current shard as well as from this run, so a message delivered
            // again after a restart in the same month is not written twice.
            if (seen.contains(entry.id)) co_return;
            seen.insert(entry.id);
            makePrivatePath(root_, dirFor(conversationId));
            appendShardLine(shard, encodeLine(entry));
        } catch (const std::exception& e) {
            kTranscriptLog.w("cannot append to the transcript", e);
        }
        co_return;
    };
    co_await shared->chain.run(op);
}

Task<void> TranscriptStore::markBoundary(QString conversationId)
{
    if (conversationId.isEmpty()) co_return;
    std::shared_ptr<Shared> shared = shared_;
    auto op = [&]() -> Task<void> {
        try {
            makePrivatePath(root_, dirFor(conversationId));
            // Written past the seen ids, since boundaries share one id and may repeat. The id is
            // still needed: parseLine() rejects a line without one.
            Json line = Json::object();
            line["ts"] = json::toStd(stamp());
            line["id"] = kBoundaryId;
            line["boundary"] = true;
            appendShardLine(currentShardPath(conversationId), QByteArray::fromStdString(compactJson(line)));
        } catch (const std::exception& e) {
            kTranscriptLog.w("cannot mark the boundary", e);
        }
        co_return;
    };
    co_await shared->chain.run(op);
}

// Collects entries from the newest back and turns them round at the end, so the caller gets them
// oldest first.
Task<QList<TranscriptEntry>> TranscriptStore::recent(QString conversationId, int budgetChars)
{
    if (conversationId.isEmpty()) co_return {};
    try {
        QStringList shards = shardsOf(dirFor(conversationId));
        // Descending names put the newest month first.
        std::sort(shards.begin(), shards.end(), std::greater<>());
        QList<TranscriptEntry> taken;
        int64_t total = 0;
        for (const QString& shard : shards) {
            const QList<QByteArray> lines = readShardLines(shard);
            for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
                std::optional<TranscriptEntry> entry = parseLine(*line);
                if (!entry) continue;
                if (entry->id == kBoundaryId) goto done;
                const int64_t cost = entry->text.size() + entry->name.size() + 24;
                // The newest entry is taken even if it alone exceeds the budget. With a budget of
                // 100 and entries of 50 characters of text and 6 of name, each costs 80: the first
                // is taken, the second would make 160 and ends the search.
                if (!taken.isEmpty() && total + cost > budgetChars) goto done;
                total += cost;
                taken.append(std::move(*entry));
            }
        }
    done:
        std::reverse(taken.begin(), taken.end());
        co_return taken;
    } catch (const std::exception& e) {
        kTranscriptLog.w("cannot read the recent transcript", e);
        co_return {};
    }
}

Task<std::optional<QString>> TranscriptStore::archiveMedia(QString conversationId, QString messageId,
                                                           QString fileName, QString sourcePath)
{
    if (conversationId.isEmpty() || sourcePath.isEmpty() || !QFileInfo(sourcePath).isFile()) co_return std::nullopt;
    try {
        // The message id leads the name so that deleteEntry() can find the file by prefix: m1 and
        // "a b.png" give files/m1-a_b.png. The path returned is relative to the conversation's
        // folder, the form markEvicted() compares.
        const QString relative = QStringLiteral("files/") + safeSegment(messageId + u'-' + fileName);
        const QString target = dirFor(conversationId) + u'/' + relative;
        makePrivatePath(root_, dirFor(conversationId) + QStringLiteral("/files"));
        // QFile::copy() refuses to overwrite, so an earlier copy is removed first.
        if (QFileInfo::exists(target) && !QFile::remove(target)) co_return std::nullopt;
        if (!QFile::copy(sourcePath, target)) co_return std::nullopt;
        // The copy takes over the rights of the source, which may be wider than the owner.
        QFile::setPermissions(target, kPrivateFile);
        co_return relative;
    } catch (const std::exception& e) {
        kTranscriptLog.w("cannot archive a file", e);
        co_return std::nullopt;
    }
}

Task<std::optional<QString>> TranscriptStore::archiveBytes(QString conversationId, QByteArray bytes, QString id,
                                                           QString fileName)
{
    if (conversationId.isEmpty()) co_return std::nullopt;
    try {
        // Same naming as in archiveMedia(), so deletion and eviction treat both kinds of file
        // alike.
        const QString relative = QStringLiteral("files/") + safeSegment(id + u'-' + fileName);
        makePrivatePath(root_, dirFor(conversationId) + QStringLiteral("/files"));
        localagentfiles::writeWhole(dirFor(conversationId) + u'/' + relative, bytes);
        co_return relative;
    } catch (const std::exception& e) {
        kTranscriptLog.w("cannot archive the bytes", e);
        co_return std::nullopt;
    }
}

Task<void> TranscriptStore::enforceMediaQuota()
{
    if (!QFileInfo(root()).isDir()) co_return;
    try {
        QList<QFileInfo> media;
        int64_t total = 0;
        QDirIterator it(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // Only files directly in a folder called "files" count; the shards use up no quota and
            // are not deleted here.
            if (!info.absolutePath().endsWith(QStringLiteral("/files"))) continue;
            media.append(info);
            total += info.size();
        }
        if (total <= mediaQuota_) co_return;
        // Oldest first. With a quota of 100 and files of 60, 50 and 30 in that order, the total of
        // 140 drops to 80 after the first and the loop stops.
        std::stable_sort(media.begin(), media.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.lastModified() < b.lastModified();
        });
        for (QFileInfo& file : media) {
            if (total <= mediaQuota_) break;
            // QFileInfo caches what it read during the walk, so the size is read afresh before it
            // is subtracted.
            file.refresh();
            const int64_t size = file.size();
            // A file that cannot be removed still counts towards the total, and the next oldest is
            // tried instead.
            if (!QFile::remove(file.absoluteFilePath())) continue;
            total -= size;
            // The file lies in <conversation>/files, so the folder above its own is the
            // conversation's.
            co_await markEvicted(QFileInfo(file.absolutePath()).absolutePath(),
                                 QStringLiteral("files/") + file.fileName());
        }
    } catch (const std::exception& e) {
        kTranscriptLog.w("cannot enforce the media quota", e);
    }
}

Task<void> TranscriptStore::markEvicted(QString conversationFolder, QString relativePath)
{
    std::shared_ptr<Shared> shared = shared_;
    const std::string wanted = relativePath.toStdString();
    for (const QString& shard : shardsOf(conversationFolder)) {
        // One step for each shard, so other operations on the same root can run between two
        // shards.
        auto op = [&]() -> Task<void> {
            try {
                QList<QByteArray> kept;
                bool changed = false;
                for (const QByteArray& line : readShardLines(shard)) {
                    if (line.trimmed().isEmpty()) continue;
                    std::optional<Json> j = json::tryParse(std::string_view(line.constData(), size_t(line.size())));
                    bool lineChanged = false;
                    // Works on the raw JSON rather than on a TranscriptEntry, so fields that
                    // parseLine() does not know survive the rewrite.
                    if (j && j->is_object() && j->contains("files") && (*j)["files"].is_array()) {
                        for (Json& f : (*j)["files"]) {
                            const Json* path = f.is_object() ? json::find(f, "path") : nullptr;
                            if (!path || !path->is_string() || path->get_ref<const std::string&>() != wanted) continue;
                            f.erase("path");
                            f["evicted"] = true;
                            lineChanged = true;
                        }
                    }
                    // Only a line that changed is encoded again; the others, including those that
                    // do not parse, are kept as they were read.
                    kept.append(lineChanged ? QByteArray::fromStdString(compactJson(*j)) : line);
                    changed = changed || lineChanged;
                }
                // A whole new file renamed over the shard: a crash leaves the old shard or the new one.
                if (changed) localagentfiles::writeWhole(shard, joinedLines(kept));
            } catch (const std::exception& e) {
                kTranscriptLog.w("cannot mark an evicted file", e);
            }
            co_return;
        };
        co_await shared->chain.run(op);
    }
}

Task<void> TranscriptStore::deleteEntry(QString conversationId, QString messageId)
{
    if (conversationId.isEmpty() || messageId.isEmpty()) co_return;
    std::shared_ptr<Shared> shared = shared_;
    auto op = [&]() -> Task<void> {
        try {
            // Marked as seen before anything is looked up, so an append of the same id that runs
            // later does not bring the message back, even if it was not stored yet.
            seenFor(*shared, conversationId).insert(messageId);
            const QString folder = dirFor(conversationId);
            if (!QFileInfo(folder).isDir()) co_return;
            const std::string wanted = messageId.toStdString();
            // The month of the message is not known here, so all shards are searched, and those
            // that lose no line are not rewritten.
            for (const QString& shard : shardsOf(folder)) {
                QList<QByteArray> kept;
                bool removed = false;
                for (const QByteArray& line : readShardLines(shard)) {
                    if (line.trimmed().isEmpty()) continue;
                    const std::optional<Json> j =
                        json::tryParse(std::string_view(line.constData(), size_t(line.size())));
                    const Json* id = j && j->is_object() ? json::find(*j, "id") : nullptr;
                    if (id && id->is_string() && id->get_ref<const std::string&>() == wanted) {
                        removed = true;
                        continue;
                    }
                    // Lines that do not parse or have no id are kept.
                    kept.append(line);
                }
                if (removed) localagentfiles::writeWhole(shard, joinedLines(kept));
            }
            // Cleaned in the same way as the archived names, so the two match: an id m:1 gives the
            // prefix m_1-. The "-" keeps m1 from matching the files of m12.
            const QString prefix = safeSegment(messageId + u'-');
            QDir files(folder + QStringLiteral("/files"));
            for (const QString& name : files.entryList(QDir::Files | QDir::Hidden))
                if (name.startsWith(prefix)) files.remove(name);
        } catch (const std::exception& e) {
            kTranscriptLog.w("cannot delete the transcript entry", e);
        }
        co_return;
    };
    co_await shared->chain.run(op);
}
