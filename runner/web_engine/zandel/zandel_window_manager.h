#pragma once
// The runner's end of the mini-app channel: at most one window per host (lower-cased; a
// trailing dot makes another), six at most with the least recently used closed for a seventh,
// and after every change an "onWindows" report of the open hosts in ascending order and the one
// last opened or activated.

#include "platform/channels/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The "open" arguments, with the channel's defaults.
struct ZandelOpenArgs {
    QString url;
    QString host;
    QString title;
    bool dark = false;
    QString reloadLabel;
    QString forwardLabel;
    QString discussLabel;
    QString navBackLabel;
    QString navForwardLabel;
    bool canDiscuss = false;
    QVariantMap micLabels; // only text entries
    QByteArray mark;
    QString token;

    static ZandelOpenArgs read(const QVariant& args);
};

// What the manager needs of a window; the real one shows the page on the web engine.
class ZandelWindowBase {
public:
    virtual ~ZandelWindowBase() = default;
    // Takes every argument and navigates to the url; shows and raises the window.
    virtual void apply(const ZandelOpenArgs& args) = 0;
    // Restores, shows and raises the window, nothing else.
    virtual void bringToFront() = 0;
    // The url of the last apply.
    virtual QString launchUrl() const = 0;
};

class ZandelWindowManager {
public:
    static constexpr int kMaxWindows = 6;
    using Factory = std::function<std::unique_ptr<ZandelWindowBase>(const QString& key, ZandelWindowManager& manager)>;
    using Report = std::function<void(const QVariantMap& report)>;

    ZandelWindowManager(Factory factory, Report report);
    ~ZandelWindowManager();

    // "open", "close", "closeAll"; anything else not implemented. Answers at once.
    MethodReply handle(const MethodCall& call);

    void open(const ZandelOpenArgs& args);
    void close(const QString& host);
    void closeAll();

    // From a window: it became active, or the user closed it (its native window is gone).
    void windowActivated(const QString& key);
    void windowClosedByUser(const QString& key);

    QStringList hosts() const;
    QString focused() const { return focused_; }
    ZandelWindowBase* window(const QString& key) const;

private:
    void closeHost(const QString& key);
    void touch(const QString& key);
    void report();
    void dropClosed();

    Factory factory_;
    Report report_;
    std::map<QString, std::unique_ptr<ZandelWindowBase>> windows_; // QString orders by UTF-16 units
    std::vector<QString> recency_;                                  // least recently used first
    QString focused_;
    std::vector<std::unique_ptr<ZandelWindowBase>> closed_;
};
