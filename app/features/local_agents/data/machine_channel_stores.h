#pragma once
// The machine channel's files in the application-support folder: the identities of the scopes
// ("machine_channel_creds.json", tokens in the secure store), the services that sessions
// declared ("machine_channel_services.json") and the channel state ("machine_channel/state.json").
// Every file has one write chain, so read-change-write steps of one file never interleave.
//
//   MachineChannelStore creds(supportDir, secureStore);
//   co_await creds.saveOne("", identity);
//   auto all = co_await creds.loadAll();   // [(scope, creds)] in file order

#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class SecureStore;

struct MachineChannelCreds {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    QString nickname;
    QString accessToken;
    QString refreshToken;

    MachineChannelCreds withTokens(const QString& access, const QString& refresh) const;
    // The five identity keys, and the two tokens when asked for (the pipes file embeds records).
    Json toJson(bool withTokens = true) const;
    // None when agent, user or conversation id is empty; a present value that is not text
    // raises json::JsonTypeError.
    static std::optional<MachineChannelCreds> fromJson(const Json& record);

    bool operator==(const MachineChannelCreds&) const = default;
};

using MachineCredsList = std::vector<std::pair<QString, MachineChannelCreds>>;

// The text that a read-change-write cannot trust: writing over it would lose entries.
class MachineStoreReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MachineChannelStore {
public:
    MachineChannelStore(QString supportDir, std::shared_ptr<SecureStore> secure);

    // Never fails: a missing or unreadable file reads as empty; a bad record is skipped.
    Task<MachineCredsList> loadAll();
    // Sets one entry (a new scope goes last) and rewrites the file; fails, writing nothing,
    // when the existing file cannot be read.
    Task<void> saveOne(QString scope, MachineChannelCreds creds);
    Task<void> saveAll(MachineCredsList all);
    // Drops the scope with its tokens and rewrites the file; the dropped identity, if any.
    // Fails, writing nothing, when the existing file cannot be read.
    Task<std::optional<MachineChannelCreds>> removeOne(QString scope);

    QString filePath() const;
    static QString accessKeyFor(const QString& agentId);
    static QString refreshKeyFor(const QString& agentId);

private:
    Task<MachineCredsList> readStrict();
    Task<void> writeAll(MachineCredsList all);

    QString dir_;
    std::shared_ptr<SecureStore> secure_;
};

struct MachineServiceDeclaration {
    QString scope;
    QString serviceId;
    QString workdir;
    QString name;
    QString conversationId;
    QString runCommand;
    QStringList models;
    QStringList efforts;
    QString nativeId;
    QString nativeServiceId;

    Json toJson() const;
    static std::optional<MachineServiceDeclaration> fromJson(const Json& record);
    bool operator==(const MachineServiceDeclaration&) const = default;
};

// List items as trimmed texts of 1 to 32 characters without control characters, no repeats,
// at most 24; anything but a list gives none.
QStringList sanitizeMachineVocabulary(const Json& value);

using MachineDeclarationList = std::vector<std::pair<QString, MachineServiceDeclaration>>;

class MachineServiceDeclarationStore {
public:
    explicit MachineServiceDeclarationStore(QString supportDir);
    Task<MachineDeclarationList> loadAll();
    Task<void> saveOne(MachineServiceDeclaration declaration);
    Task<void> remove(QString scope);
    QString filePath() const;

private:
    Task<MachineDeclarationList> readStrict();
    QString dir_;
};

// Writes of "state.json", one after another in the order they were asked for.
class MachineChannelStateStore {
public:
    explicit MachineChannelStateStore(QString supportDir);
    // Queues one whole write; the chain swallows failures.
    Task<void> save(Json state);
    // Missing, unreadable or not an object: {}.
    Json load() const;
    // Completes once every queued write has run.
    Task<void> idle();
    QString filePath() const;

private:
    QString dir_;
};

// Writes text whole through a temporary file and rename, with the given permissions
// (0600 unless said); false when any step failed.
bool writeMachineFileAtomically(const QString& path, const QByteArray& bytes, bool privateToUser = true);
// The one write chain of a file path, shared by every store object of the process.
SerialChain& machineFileChain(const QString& path);

// An extra agent account of a scope that carries one line of work (labels "A" to "Z").
struct MachinePipe {
    QString ownerScope;
    MachineChannelCreds creds;
    QString label;
    QString boundSessionId;
    QString affinityCwd;

    MachinePipe withBinding(const QString& sessionId, const QString& cwd) const;
    // Without the tokens, which the store keeps in the secure store.
    Json toJson() const;
    // None without a creds object that reads as credentials or without a label.
    static std::optional<MachinePipe> fromJson(const Json& record);
    bool operator==(const MachinePipe&) const = default;
};

using MachinePipeMap = std::map<QString, MachinePipe>; // by the pipe's agent id

// "machine_channel_pipes.json", the pipes' tokens in the secure store (under the keys of their
// agent ids, as the scopes' are). Changes run on the file's one write chain and re-read the file
// strictly first: a file that cannot be read is never written over, so no pipe is erased.
class MachinePipeStore {
public:
    MachinePipeStore(QString supportDir, std::shared_ptr<SecureStore> secure);
    // Never fails: a missing or unreadable file reads as no pipes; bad entries are skipped.
    // Tokens an older file still holds move to the secure store and the file is written again
    // without them at once.
    Task<MachinePipeMap> loadAll();
    Task<void> saveAll(MachinePipeMap all);
    // Raise MachineStoreReadError, writing nothing, when the existing file cannot be read.
    Task<void> saveOne(MachinePipe pipe);
    // Drops the entry with its tokens.
    Task<void> remove(QString agentId);
    QString filePath() const;

private:
    MachinePipeMap readRecords() const;
    Task<MachinePipeMap> loadNow();
    Task<void> writeAll(MachinePipeMap all);
    Task<void> dropTokensOf(QString agentId);
    QString dir_;
    std::shared_ptr<SecureStore> secure_;
};
