#pragma once
// The hosts whose pages are rendered in the mini browser before any plain fetch, kept in the
// preference store across turns and restarts ("familiar_eyes_render_hosts", oldest first, at
// most 200). A host key is the lower-case host with one leading "www." removed; the door
// flow and the authorized-sites pane name sites by the same key.

#include <QSet>
#include <QString>
#include <QUrl>

class PreferenceStore;

QString renderMemoryKey(const QUrl& uri);

class RenderMemory {
public:
    virtual ~RenderMemory() = default;
    virtual QSet<QString> hosts() const = 0;
    virtual void remember(const QString& key) = 0;
};

class SharedPreferencesRenderMemory : public RenderMemory {
public:
    static constexpr int kMaxHosts = 200;
    explicit SharedPreferencesRenderMemory(PreferenceStore& prefs) : prefs_(prefs) {}
    QSet<QString> hosts() const override;
    void remember(const QString& key) override;

private:
    PreferenceStore& prefs_;
};
