#pragma once
// The one attachment of this process to a running harness: where it is looked for and how it is
// recognised (its version, and for a loopback address a listening socket of this user), the
// shared RPC client, event channel and MCP relay, the queue that lets one turn at a time use
// them, and the managed block in the harness's profile patch that makes it load the relay.

#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/core/services/local_agent/dsh_rpc.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

struct DshHostIdentity {
    QString version;
    std::optional<QString> home;
    bool operator==(const DshHostIdentity&) const = default;
};

// The harness's port is held by a process of another user: nothing is sent to it.
class DshForeignListenerError : public std::runtime_error {
public:
    explicit DshForeignListenerError(const QUrl& base);
};

// Owners of the listening sockets on one port, read from the text of /proc/net/tcp or tcp6.
QList<uint> dshListenerUids(const QString& socketTable, quint16 port);
enum class DshListenerOwner { nobody, us, other };
// Who listens on the loopback port of base: `us` only when every listener is this user's; a
// base that is not a loopback address counts as `us` (it is used as given). tcpTables: the
// texts of tcp and tcp6 (read from /proc when absent); uid: this process's when absent.
DshListenerOwner dshListenerOwner(const QUrl& base, std::optional<QStringList> tcpTables = std::nullopt,
                                  std::optional<uint> uid = std::nullopt);

QUrl dshAttachBase(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
Task<std::optional<DshHostIdentity>> dshIdentify(std::shared_ptr<DshRpcClient> client);
std::optional<QString> dshProfilePatchPath(const std::optional<QString>& identityHome, const QMap<QString, QString>& env,
                                           const std::optional<QString>& userHome);
QString dshTrimTrailingSeparators(const QString& segment);

QString dshMcpPatchYaml(const QUrl& endpoint, const QString& token);
QString dshPatchWithHalvornBlock(const QString& fileText, const QString& block);
QString dshPatchWithoutHalvornBlock(const QString& fileText);
int dshHalvornBlockCount(const QString& fileText);

// One turn at a time, in arrival order. A ticket is granted (true) or given up (false).
class DshTurnQueue {
public:
    struct Ticket {
        Completer<bool> granted;
    };
    std::shared_ptr<Ticket> join();
    // Releases the slot of a granted ticket or takes a waiting one out of the line.
    void leave(const std::shared_ptr<Ticket>& ticket);
    bool busy() const { return holder_ != nullptr; }

private:
    std::shared_ptr<Ticket> holder_;
    std::deque<std::shared_ptr<Ticket>> waiting_;
};

class DshInstance : public std::enable_shared_from_this<DshInstance> {
public:
    ~DshInstance();
    // None when no harness of this user answers at base. Raises DshForeignListenerError.
    static Task<std::shared_ptr<DshInstance>> attach(QUrl base, std::optional<HostToolSurface> surface);

    const QUrl& base() const { return base_; }
    const QString& version() const { return version_; }
    const std::optional<QString>& patchPath() const { return patchPath_; }
    bool mounted() const { return mounted_; }
    bool disposed() const { return disposed_; }
    DshRpcClient& rpc() const { return *rpc_; }
    std::shared_ptr<DshRpcClient> rpcClient() const { return rpc_; }
    DshMcpRelay& relay() const { return *relay_; }
    DshTurnQueue& turns() { return turns_; }

    Task<bool> alive();
    void adoptSurface(const std::optional<HostToolSurface>& surface);
    Task<bool> toolSurfaceReady();
    Task<std::shared_ptr<DshMuxChannel>> mux();
    void dispose();

private:
    DshInstance() = default;
    void mountToolSurface();
    void unmountToolSurface();

    QUrl base_;
    std::shared_ptr<DshRpcClient> rpc_;
    std::unique_ptr<DshMcpRelay> relay_;
    QString version_;
    std::optional<QString> patchPath_;
    std::shared_ptr<DshMuxChannel> channel_;
    bool disposed_ = false;
    bool mounted_ = false;
    DshTurnQueue turns_;
};

class DshInstances {
public:
    // Raises DshForeignListenerError (and a failed attach's error) to every waiter.
    static Task<std::shared_ptr<DshInstance>> ensure(QUrl base, std::optional<HostToolSurface> surface);
    static void shutdown();
    static std::shared_ptr<DshInstance> current();
};
