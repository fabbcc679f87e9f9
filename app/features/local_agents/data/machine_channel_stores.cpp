/*
 * Keeps identities, service declarations, pipes and state as JSON files under a support directory,
 * and tokens in a secure store where one is given. A change is queued on the serial chain of its
 * file; an edit of one entry reads the file strictly inside that step, changes the list or map,
 * and replaces the file whole. Strict reads throw on a damaged file, so such an edit stops before
 * overwriting it, while loads turn the same failure into an empty result. Code already inside a
 * step calls the inner helpers directly, because queueing on its own chain would make it wait for
 * itself.
 */
#include "app/features/local_agents/data/machine_channel_stores.h"

#include "platform/log/logger.h"
#include "platform/secure_store/secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>

namespace {

constexpr Logger kMachineStoresLog("machine_channel.stores");

QString machineRecordText(const Json& record, std::string_view key)
{
    return json::read<QString>(record, key);
}

std::string machineUtf8(const QString& text)
{
    return text.toStdString();
}

// The file's JSON object; nullopt when there is no file. Raises MachineStoreReadError when the
// file exists but is no readable JSON object.
std::optional<Json> readObjectFile(const QString& path)
{
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw MachineStoreReadError("cannot read " + machineUtf8(path));
    const QByteArray bytes = file.readAll();
    const std::optional<Json> parsed = json::tryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
    // A file holding a JSON array or broken text raises here instead of passing for a missing one.
    // Callers that edit one entry rely on this: treated as missing, the file would be replaced by
    // one with just the new entry.
    if (!parsed || !parsed->is_object()) throw MachineStoreReadError(machineUtf8(path) + " is not a JSON object");
    return parsed;
}

} // namespace

// Hands out one chain per absolute path, so separate store objects over the same directory still
// take turns. A relative and an absolute spelling of a path share a chain; symbolic links are not
// resolved and would get chains of their own. Entries are never erased, so the returned reference
// stays valid while the process runs.
SerialChain& machineFileChain(const QString& path)
{
    static std::map<QString, std::unique_ptr<SerialChain>> chains;
    auto& slot = chains[QFileInfo(path).absoluteFilePath()];
    if (!slot) slot = std::make_unique<SerialChain>();
    return *slot;
}

// Writes to a temporary file beside the target and renames it on commit, so a reader sees the old
// content or the new, never a part. On false from any step up to the commit, the previous file is
// still in place.
bool writeMachineFileAtomically(const QString& path, const QByteArray& bytes, bool privateToUser)
{
    // QSaveFile does not create directories, and the state file sits in a subdirectory of the
    // support directory that a first run may not have.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The mode is narrowed before any byte is written, so the content never sits in a temporary
    // file with wider permissions.
    if (privateToUser) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure too; cancelling discards the temporary file, so truncated
    // JSON cannot replace the target.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    // The rename keeps the temporary file's mode; set it once more for a file that existed.
    if (privateToUser) QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// ---- creds -------------------------------------------------------------------------------

MachineChannelCreds MachineChannelCreds::withTokens(const QString& access, const QString& refresh) const
{
    MachineChannelCreds copy = *this;
    copy.accessToken = access;
    copy.refreshToken = refresh;
    return copy;
}

// Without the flag the two token keys are left out altogether, not written as empty text. The
// identity store passes true only when it has no secure store, and the file is then the one place
// its tokens are kept.
Json MachineChannelCreds::toJson(bool withTokensIncluded) const
{
    Json j = {{"agent_id", machineUtf8(agentId)},
              {"user_id", machineUtf8(userId)},
              {"owner_id", machineUtf8(ownerId)},
              {"conversation_id", machineUtf8(conversationId)},
              {"nickname", machineUtf8(nickname)}};
    if (withTokensIncluded) {
        j["access_token"] = machineUtf8(accessToken);
        j["refresh_token"] = machineUtf8(refreshToken);
    }
    return j;
}

// Agent, user and conversation ids are required, and a record lacking one of them gives nullopt.
// Owner, nickname and tokens may be empty: a file written beside a secure store has no tokens, and
// the callers fill them in afterwards.
std::optional<MachineChannelCreds> MachineChannelCreds::fromJson(const Json& record)
{
    MachineChannelCreds c;
    c.agentId = machineRecordText(record, "agent_id");
    c.userId = machineRecordText(record, "user_id");
    c.conversationId = machineRecordText(record, "conversation_id");
    c.ownerId = machineRecordText(record, "owner_id");
    c.nickname = machineRecordText(record, "nickname");
    c.accessToken = machineRecordText(record, "access_token");
    c.refreshToken = machineRecordText(record, "refresh_token");
    if (c.agentId.isEmpty() || c.userId.isEmpty() || c.conversationId.isEmpty()) return std::nullopt;
    return c;
}

MachineChannelStore::MachineChannelStore(QString supportDir, std::shared_ptr<SecureStore> secure)
    : dir_(std::move(supportDir)), secure_(std::move(secure))
{
}

QString MachineChannelStore::filePath() const
{
    return QDir(dir_).filePath(QStringLiteral("machine_channel_creds.json"));
}

// The key is built from the agent id, not the scope: agent "a1" gives
// "machine_channel.a1.access_token". The pipe store uses the same two functions, so an identity
// and a pipe of one agent share their token entries. Changing the format would leave tokens
// already stored out of reach.
QString MachineChannelStore::accessKeyFor(const QString& agentId)
{
    return QStringLiteral("machine_channel.") + agentId + QStringLiteral(".access_token");
}

QString MachineChannelStore::refreshKeyFor(const QString& agentId)
{
    return QStringLiteral("machine_channel.") + agentId + QStringLiteral(".refresh_token");
}

// Reads the identities and completes their tokens, letting a damaged file or a failing secure
// store throw. Those exceptions stop saveOne and removeOne before they write; a caller that
// prefers an empty list uses loadAll.
Task<MachineCredsList> MachineChannelStore::readStrict()
{
    MachineCredsList out;
    const std::optional<Json> root = readObjectFile(filePath());
    if (!root) co_return out;
    std::vector<std::pair<QString, Json>> records;
    // The shape decides how the file is read; the version number is not consulted. An "agents"
    // object maps scopes to records, while an older file has a single "creds" record, which is
    // loaded under the empty scope and goes back under "agents" at the next write.
    const Json* agents = json::find(*root, "agents");
    if (agents && agents->is_object()) {
        for (const auto& [scope, value] : agents->items())
            if (value.is_object()) records.emplace_back(QString::fromStdString(scope), value);
    } else if (const Json* old = json::find(*root, "creds"); old && old->is_object()) {
        records.emplace_back(QString(), *old);
    }
    for (auto& [scope, value] : records) {
        std::optional<MachineChannelCreds> creds;
        try {
            creds = MachineChannelCreds::fromJson(value);
        } catch (const std::exception& e) {
            // Only this record is unusable; the other identities still load.
            kMachineStoresLog.w("a creds record of the wrong shape was skipped", e);
            continue;
        }
        if (!creds) continue;
        // Tokens found in the record win, so an older file that still holds them stays usable; the
        // next writeAll puts them into the secure store and leaves them out of the file. The store
        // is asked only when both are empty.
        if (secure_ && creds->accessToken.isEmpty() && creds->refreshToken.isEmpty()) {
            const QString accessKey = accessKeyFor(creds->agentId);
            const QString refreshKey = refreshKeyFor(creds->agentId);
            Task<std::optional<QString>> readAccess = secure_->read(accessKey);
            const std::optional<QString> access = co_await readAccess;
            Task<std::optional<QString>> readRefresh = secure_->read(refreshKey);
            const std::optional<QString> refresh = co_await readRefresh;
            creds->accessToken = access.value_or(QString());
            creds->refreshToken = refresh.value_or(QString());
        }
        out.emplace_back(scope, *creds);
    }
    co_return out;
}

// An empty list can mean no file, no usable record or a failed read, so the result must not be the
// base for a later saveAll. It reads outside the chain and does not wait for queued saves, but the
// atomic replacement still gives it a complete file.
Task<MachineCredsList> MachineChannelStore::loadAll()
{
    try {
        co_return co_await readStrict();
    } catch (const std::exception& e) {
        kMachineStoresLog.w("the creds file could not be read; no identities", e);
        co_return MachineCredsList{};
    }
}

// Replaces the whole file and has to run inside a chain step. Tokens are stored before the file is
// written, so an exception from the secure store leaves the old file standing. Scopes missing from
// the list vanish from the file, but their stored tokens remain; removeOne is what deletes those.
Task<void> MachineChannelStore::writeAll(MachineCredsList all)
{
    Json agents = Json::object();
    for (const auto& [scope, creds] : all) {
        if (secure_) {
            Task<void> writeAccess = secure_->write(accessKeyFor(creds.agentId), creds.accessToken);
            co_await writeAccess;
            Task<void> writeRefresh = secure_->write(refreshKeyFor(creds.agentId), creds.refreshToken);
            co_await writeRefresh;
        }
        // Scopes are object keys, so if the list holds a scope twice, the later record is the one
        // kept.
        agents[machineUtf8(scope)] = creds.toJson(/*withTokens=*/!secure_);
    }
    const Json root = {{"version", 2}, {"agents", agents}};
    if (!writeMachineFileAtomically(filePath(), QByteArray::fromStdString(root.dump())))
        throw std::runtime_error("cannot write " + machineUtf8(filePath()));
}

Task<void> MachineChannelStore::saveAll(MachineCredsList all)
{
    // Tasks named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
    MachineCredsList* entries = &all;
    // The step reaches the list through a pointer into this coroutine's frame. That frame lives
    // until the await below returns, so the step must be awaited here and never detached.
    Task<void> step = machineFileChain(filePath()).run([this, entries]() -> Task<void> {
        Task<void> writing = writeAll(std::move(*entries));
        co_await writing;
    });
    co_await step;
}

// Replaces the record of this scope or appends it. The read happens inside the step: if it came
// before queueing, two saves for scopes "a" and "b" could both start from the same old list, and
// the later write would lose the earlier one.
Task<void> MachineChannelStore::saveOne(QString scope, MachineChannelCreds creds)
{
    const QString* key = &scope;
    const MachineChannelCreds* entry = &creds;
    Task<void> step = machineFileChain(filePath()).run([this, key, entry]() -> Task<void> {
        MachineCredsList all = co_await readStrict();
        bool replaced = false;
        for (auto& [s, c] : all)
            if (s == *key) {
                c = *entry;
                replaced = true;
            }
        if (!replaced) all.emplace_back(*key, *entry);
        Task<void> writing = writeAll(std::move(all));
        co_await writing;
    });
    co_await step;
}

// Returns the removed record with its tokens, or nullopt when the scope is unknown; the file is
// rewritten in both cases.
Task<std::optional<MachineChannelCreds>> MachineChannelStore::removeOne(QString scope)
{
    std::optional<MachineChannelCreds> removed;
    const QString* key = &scope;
    std::optional<MachineChannelCreds>* out = &removed;
    Task<void> step = machineFileChain(filePath()).run([this, key, out]() -> Task<void> {
        MachineCredsList all = co_await readStrict();
        for (const auto& [s, c] : all)
            if (s == *key) *out = c;
        std::erase_if(all, [&](const auto& entry) { return entry.first == *key; });
        Task<void> writing = writeAll(std::move(all));
        co_await writing;
        // Tokens go only after the file no longer lists the identity. In the opposite order, a
        // failed file write would leave a record whose tokens are already gone.
        if (*out && secure_) {
            Task<void> dropAccess = secure_->remove(accessKeyFor((*out)->agentId));
            co_await dropAccess;
            Task<void> dropRefresh = secure_->remove(refreshKeyFor((*out)->agentId));
            co_await dropRefresh;
        }
    });
    co_await step;
    co_return removed;
}

// ---- declarations ------------------------------------------------------------------------

QStringList sanitizeMachineVocabulary(const Json& value)
{
    // Anything but an array gives an empty list. For example, [" high ", "high", 3, ""] gives
    // "high" and "3": text is trimmed before it is compared, other values are taken as their JSON
    // text, and blanks and repeats are dropped.
    QStringList out;
    if (!value.is_array()) return out;
    for (const Json& item : value) {
        const QString text =
            (item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString::fromStdString(item.dump()))
                .trimmed();
        // The length is measured after trimming, in UTF-16 units, so 32 still passes and 33 is
        // dropped whole, not cut.
        if (text.isEmpty() || text.size() > 32 || out.contains(text)) continue;
        bool control = false;
        // Trimming has already removed line breaks and tabs at the ends; one left inside, as in
        // "a\tb", rejects the entry.
        for (QChar ch : text)
            if (ch.unicode() < 32) control = true;
        if (control) continue;
        out.append(text);
        // The limit counts accepted entries, so rejected ones use up none of the 24 places, and
        // the order of the input decides which are kept.
        if (out.size() == 24) break;
    }
    return out;
}

// Optional fields are written only when they hold something; fromJson gives an absent list back as
// an empty one, so leaving it out loses nothing.
Json MachineServiceDeclaration::toJson() const
{
    Json j = {{"scope", machineUtf8(scope)},
              {"service_id", machineUtf8(serviceId)},
              {"workdir", machineUtf8(workdir)},
              {"name", machineUtf8(name)},
              {"conversation_id", machineUtf8(conversationId)}};
    if (!runCommand.isEmpty()) j["run_command"] = machineUtf8(runCommand);
    auto list = [](const QStringList& items) {
        Json a = Json::array();
        for (const QString& s : items) a.push_back(machineUtf8(s));
        return a;
    };
    if (!models.isEmpty()) j["models"] = list(models);
    if (!efforts.isEmpty()) j["efforts"] = list(efforts);
    if (!nativeId.isEmpty()) j["native_id"] = machineUtf8(nativeId);
    if (!nativeServiceId.isEmpty()) j["native_service_id"] = machineUtf8(nativeServiceId);
    return j;
}

// A declaration needs a workdir, a conversation and at least one of the two service ids; with only
// native_service_id it still loads. Both vocabularies are filtered again here, so a file edited by
// hand obeys the same limits.
std::optional<MachineServiceDeclaration> MachineServiceDeclaration::fromJson(const Json& record)
{
    MachineServiceDeclaration d;
    d.serviceId = machineRecordText(record, "service_id");
    d.workdir = machineRecordText(record, "workdir");
    d.conversationId = machineRecordText(record, "conversation_id");
    d.nativeServiceId = machineRecordText(record, "native_service_id");
    if (d.workdir.isEmpty() || d.conversationId.isEmpty() || (d.serviceId.isEmpty() && d.nativeServiceId.isEmpty()))
        return std::nullopt;
    d.scope = machineRecordText(record, "scope");
    d.name = machineRecordText(record, "name");
    d.runCommand = machineRecordText(record, "run_command");
    d.nativeId = machineRecordText(record, "native_id");
    const Json* models = json::find(record, "models");
    const Json* efforts = json::find(record, "efforts");
    d.models = models ? sanitizeMachineVocabulary(*models) : QStringList();
    d.efforts = efforts ? sanitizeMachineVocabulary(*efforts) : QStringList();
    return d;
}

MachineServiceDeclarationStore::MachineServiceDeclarationStore(QString supportDir) : dir_(std::move(supportDir)) {}

QString MachineServiceDeclarationStore::filePath() const
{
    return QDir(dir_).filePath(QStringLiteral("machine_channel_services.json"));
}

// Throws for a damaged file, but skips a single bad record with a log line. The scope paired with
// each declaration is the object key, which saveOne takes from the declaration's own scope, so the
// two agree in files written here.
Task<MachineDeclarationList> MachineServiceDeclarationStore::readStrict()
{
    MachineDeclarationList out;
    const std::optional<Json> root = readObjectFile(filePath());
    if (!root) co_return out;
    const Json* services = json::find(*root, "services");
    if (!services || !services->is_object()) co_return out;
    for (const auto& [scope, value] : services->items()) {
        if (!value.is_object()) continue;
        try {
            if (auto d = MachineServiceDeclaration::fromJson(value)) out.emplace_back(QString::fromStdString(scope), *d);
        } catch (const std::exception& e) {
            kMachineStoresLog.w("a declaration record of the wrong shape was skipped", e);
        }
    }
    co_return out;
}

Task<MachineDeclarationList> MachineServiceDeclarationStore::loadAll()
{
    try {
        co_return co_await readStrict();
    } catch (const std::exception& e) {
        kMachineStoresLog.w("the declarations file could not be read", e);
        co_return MachineDeclarationList{};
    }
}

namespace {

// Replaces the whole file and throws when that fails, so the awaiting caller learns that nothing
// was saved. Call it only from a step of this file's chain, with a list read in that same step.
void writeDeclarations(const QString& path, const MachineDeclarationList& all)
{
    Json services = Json::object();
    for (const auto& [scope, d] : all) services[machineUtf8(scope)] = d.toJson();
    const Json root = {{"version", 1}, {"services", services}};
    if (!writeMachineFileAtomically(path, QByteArray::fromStdString(root.dump())))
        throw std::runtime_error("cannot write " + machineUtf8(path));
}

} // namespace

Task<void> MachineServiceDeclarationStore::saveOne(MachineServiceDeclaration declaration)
{
    const MachineServiceDeclaration* entry = &declaration;
    Task<void> step = machineFileChain(filePath()).run([this, entry]() -> Task<void> {
        MachineDeclarationList all = co_await readStrict();
        bool replaced = false;
        for (auto& [s, d] : all)
            if (s == entry->scope) {
                d = *entry;
                replaced = true;
            }
        if (!replaced) all.emplace_back(entry->scope, *entry);
        writeDeclarations(filePath(), all);
    });
    co_await step;
}

Task<void> MachineServiceDeclarationStore::remove(QString scope)
{
    const QString* key = &scope;
    Task<void> step = machineFileChain(filePath()).run([this, key]() -> Task<void> {
        MachineDeclarationList all = co_await readStrict();
        // An unknown scope ends the step without a write, so removing from a store that has no
        // file does not create one.
        if (std::erase_if(all, [&](const auto& entry) { return entry.first == *key; }) == 0) co_return;
        writeDeclarations(filePath(), all);
    });
    co_await step;
}

// ---- state -------------------------------------------------------------------------------

MachineChannelStateStore::MachineChannelStateStore(QString supportDir) : dir_(std::move(supportDir)) {}

QString MachineChannelStateStore::filePath() const
{
    return QDir(dir_).filePath(QStringLiteral("machine_channel/state.json"));
}

// Replaces the state whole, without merging it with what is on disk. A failed file write is only
// logged, so a normal return does not prove that the state was stored.
Task<void> MachineChannelStateStore::save(Json state)
{
    const QString path = filePath();
    const QString* target = &path;
    const Json* content = &state;
    Task<void> step = machineFileChain(path).run([target, content]() -> Task<void> {
        if (!writeMachineFileAtomically(*target, QByteArray::fromStdString(content->dump())))
            kMachineStoresLog.w("a state write failed; the next change writes it again");
        co_return;
    });
    co_await step;
}

// Reads at once, without queueing, so it may miss saves still waiting in the chain; await idle
// first when they matter. A missing file and a damaged one both give an empty object.
Json MachineChannelStateStore::load() const
{
    try {
        return readObjectFile(filePath()).value_or(Json::object());
    } catch (const std::exception&) {
        return Json::object();
    }
}

// Queues an empty step and waits for it, which completes once the saves queued before it have
// finished. Saves queued afterwards are not waited for.
Task<void> MachineChannelStateStore::idle()
{
    Task<void> step = machineFileChain(filePath()).run([]() -> Task<void> { co_return; });
    co_await step;
}

// ---- pipes -------------------------------------------------------------------------------

MachinePipe MachinePipe::withBinding(const QString& sessionId, const QString& cwd) const
{
    MachinePipe copy = *this;
    copy.boundSessionId = sessionId;
    copy.affinityCwd = cwd;
    return copy;
}

Json MachinePipe::toJson() const
{
    // The tokens live in the secure store; the record keeps the identity only.
    Json j = {{"owner_scope", machineUtf8(ownerScope)}, {"creds", creds.toJson(/*withTokens=*/false)}, {"label", machineUtf8(label)}};
    if (!boundSessionId.isEmpty()) j["bound_session_id"] = machineUtf8(boundSessionId);
    if (!affinityCwd.isEmpty()) j["affinity_cwd"] = machineUtf8(affinityCwd);
    return j;
}

// A pipe needs usable creds and a label; the binding and the owner scope may be empty. Tokens
// inside the creds are still read, which is how loadNow recognises an older file.
std::optional<MachinePipe> MachinePipe::fromJson(const Json& record)
{
    const Json* credsJson = json::find(record, "creds");
    if (!credsJson || !credsJson->is_object()) return std::nullopt;
    const std::optional<MachineChannelCreds> creds = MachineChannelCreds::fromJson(*credsJson);
    if (!creds) return std::nullopt;
    MachinePipe p;
    p.creds = *creds;
    p.label = machineRecordText(record, "label");
    if (p.label.isEmpty()) return std::nullopt;
    p.ownerScope = machineRecordText(record, "owner_scope");
    p.boundSessionId = machineRecordText(record, "bound_session_id");
    p.affinityCwd = machineRecordText(record, "affinity_cwd");
    return p;
}

// The secure store is required here: unlike the identity store, this one uses it without a null
// check and has no mode that keeps tokens in the file.
MachinePipeStore::MachinePipeStore(QString supportDir, std::shared_ptr<SecureStore> secure)
    : dir_(std::move(supportDir)), secure_(std::move(secure))
{
}

QString MachinePipeStore::filePath() const
{
    return QDir(dir_).filePath(QStringLiteral("machine_channel_pipes.json"));
}

// Gives the records as the file has them, without asking the secure store, so tokens are normally
// empty. Callers that edit and write back depend on writeAll leaving empty tokens alone. A damaged
// file throws, a bad record is skipped.
MachinePipeMap MachinePipeStore::readRecords() const
{
    MachinePipeMap out;
    const std::optional<Json> root = readObjectFile(filePath());
    if (!root) return out;
    const Json* pipes = json::find(*root, "pipes");
    if (!pipes || !pipes->is_object()) return out;
    for (const auto& [agentId, value] : pipes->items()) {
        if (!value.is_object()) continue;
        try {
            if (auto pipe = MachinePipe::fromJson(value)) out.emplace(QString::fromStdString(agentId), *pipe);
        } catch (const std::exception& e) {
            kMachineStoresLog.w("a pipe record of the wrong shape was skipped", e);
        }
    }
    return out;
}

Task<void> MachinePipeStore::writeAll(MachinePipeMap all)
{
    // Tokens first: a file without them must never stand before the keyring holds them. An
    // empty token is one this process does not have (a keyring that did not answer); writing
    // it would wipe the stored one.
    for (const auto& [agentId, pipe] : all) {
        if (!pipe.creds.accessToken.isEmpty()) {
            Task<void> writing = secure_->write(MachineChannelStore::accessKeyFor(pipe.creds.agentId), pipe.creds.accessToken);
            co_await writing;
        }
        if (!pipe.creds.refreshToken.isEmpty()) {
            Task<void> writing = secure_->write(MachineChannelStore::refreshKeyFor(pipe.creds.agentId), pipe.creds.refreshToken);
            co_await writing;
        }
    }
    Json pipes = Json::object();
    for (const auto& [agentId, pipe] : all) pipes[machineUtf8(agentId)] = pipe.toJson();
    const Json root = {{"version", 1}, {"pipes", pipes}};
    if (!writeMachineFileAtomically(filePath(), QByteArray::fromStdString(root.dump())))
        throw std::runtime_error("cannot write " + machineUtf8(filePath()));
}

// Each key has its own try, so a failure on the access token does not keep the refresh token from
// being removed. Failures are only logged, because by then the pipe has already left the file.
Task<void> MachinePipeStore::dropTokensOf(QString agentId)
{
    for (const QString& key : {MachineChannelStore::accessKeyFor(agentId), MachineChannelStore::refreshKeyFor(agentId)}) {
        try {
            Task<void> removing = secure_->remove(key);
            co_await removing;
        } catch (const std::exception& e) {
            kMachineStoresLog.w("a pipe token could not be removed", e);
        }
    }
}

// The load itself, to be run inside a chain step because it may rewrite the file. An unreadable
// file gives no pipes and is left as it is.
Task<MachinePipeMap> MachinePipeStore::loadNow()
{
    MachinePipeMap records;
    try {
        records = readRecords();
    } catch (const std::exception& e) {
        kMachineStoresLog.w("the pipes file could not be read; no pipes", e);
        co_return records;
    }
    bool fileHeldTokens = false;
    for (auto& [agentId, pipe] : records) {
        MachineChannelCreds& creds = pipe.creds;
        // One token in the record is enough to mark the file as an older one; the record is then
        // used as it stands, and a missing second token is not looked up.
        if (!creds.accessToken.isEmpty() || !creds.refreshToken.isEmpty()) {
            fileHeldTokens = true;
            continue;
        }
        // A failing secure store costs a pipe its tokens, not its place in the map. If the access
        // token was read and the refresh token then fails, the first is kept and the second stays
        // empty.
        try {
            Task<std::optional<QString>> readAccess = secure_->read(MachineChannelStore::accessKeyFor(creds.agentId));
            creds.accessToken = (co_await readAccess).value_or(QString());
            Task<std::optional<QString>> readRefresh = secure_->read(MachineChannelStore::refreshKeyFor(creds.agentId));
            creds.refreshToken = (co_await readRefresh).value_or(QString());
        } catch (const std::exception& e) {
            kMachineStoresLog.w("a pipe's tokens could not be read", e);
        }
    }
    // An older file's tokens move into the secure store, and the file is written again without
    // them at once; when they cannot move, the file keeps them until the next load tries again.
    if (fileHeldTokens) {
        try {
            // Passes a copy, since the records are returned below. Pipes whose tokens could not be
            // read are written too, and their empty tokens overwrite nothing in the store.
            Task<void> writing = writeAll(records);
            co_await writing;
        } catch (const std::exception& e) {
            kMachineStoresLog.w("the pipes' tokens could not be moved to the secure store", e);
        }
    }
    co_return records;
}

Task<MachinePipeMap> MachinePipeStore::loadAll()
{
    // Behind the writes already queued, so a load never sees half of a change.
    MachinePipeMap out;
    MachinePipeMap* target = &out;
    Task<void> step = machineFileChain(filePath()).run([this, target]() -> Task<void> {
        Task<MachinePipeMap> loading = loadNow();
        *target = co_await loading;
    });
    co_await step;
    co_return out;
}

// Replaces the set of pipes in the file. A pipe left out of the map disappears from the file but
// keeps its stored tokens; use remove to drop both.
Task<void> MachinePipeStore::saveAll(MachinePipeMap all)
{
    MachinePipeMap* entries = &all;
    Task<void> step = machineFileChain(filePath()).run([this, entries]() -> Task<void> {
        Task<void> writing = writeAll(std::move(*entries));
        co_await writing;
    });
    co_await step;
}

// Adds the pipe or replaces the one filed under its agent id. The other pipes come from
// readRecords, usually without tokens, and writeAll skips those, so saving one pipe leaves the
// stored tokens of the rest untouched.
Task<void> MachinePipeStore::saveOne(MachinePipe pipe)
{
    const MachinePipe* entry = &pipe;
    Task<void> step = machineFileChain(filePath()).run([this, entry]() -> Task<void> {
        MachinePipeMap all = readRecords();
        all[entry->creds.agentId] = *entry;
        Task<void> writing = writeAll(std::move(all));
        co_await writing;
    });
    co_await step;
}

// Takes the pipe out of the file first and deletes its tokens afterwards, so a failed write keeps
// the pipe complete. An unknown id changes neither the file nor the secure store.
Task<void> MachinePipeStore::remove(QString agentId)
{
    const QString* key = &agentId;
    Task<void> step = machineFileChain(filePath()).run([this, key]() -> Task<void> {
        MachinePipeMap all = readRecords();
        const auto found = all.find(*key);
        if (found == all.end()) co_return;
        // Copied before the erase, which invalidates the iterator. The tokens are filed under the
        // agent id in the creds, so that one is used and not the map key.
        const QString tokenOwner = found->second.creds.agentId;
        all.erase(found);
        Task<void> writing = writeAll(std::move(all));
        co_await writing;
        Task<void> dropping = dropTokensOf(tokenOwner);
        co_await dropping;
    });
    co_await step;
}
