#pragma once
// Model services the owner configured (a vendor's API, any compatible endpoint, a local model
// server) and their daily token usage, kept in "api_services.json" of the application-support
// folder; the keys live only in the secure store. One cache per file serves the whole process
// and is reloaded when another writer changed the file.

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class SecureStore;

// A small map that keeps its keys in the order they were first put (the file's order).
template <typename V> class InsertionMap {
public:
    const V* find(const QString& key) const
    {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    void put(const QString& key, V value)
    {
        for (auto& e : entries_)
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        entries_.append({key, std::move(value)});
    }
    void remove(const QString& key)
    {
        entries_.removeIf([&](const QPair<QString, V>& e) { return e.first == key; });
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    const QList<QPair<QString, V>>& entries() const { return entries_; }
    bool operator==(const InsertionMap&) const = default;

private:
    QList<QPair<QString, V>> entries_;
};

struct ApiServiceConfig {
    static constexpr int64_t kDefaultDailyTokenCap = 500'000;

    QString baseUrl;
    QString displayName;
    QString apiKey;
    QString defaultModel;
    int64_t dailyTokenCap = kDefaultDailyTokenCap;
    QStringList knownModels;
    QStringList knownEfforts;
    bool supportsTools = true;
    InsertionMap<bool> visionByModel;

    // The key's last four characters for the settings pane; "••••" for a short key.
    QString keyTail() const;
    bool visionFor(const QString& model) const;
    bool isConfigured() const;

    // Read by the file's rules; a member of the wrong type throws json::JsonTypeError.
    static ApiServiceConfig fromJson(const Json& j);
    // The file's members in their order; the key is never among them.
    Json toJson() const;
    bool operator==(const ApiServiceConfig&) const = default;
};

struct ApiUsageDay {
    QString date; // "YYYY-MM-DD" of the local day
    int64_t turns = 0;
    int64_t tokens = 0;

    static QString todayKey(const QDateTime& time);
    ApiUsageDay plus(int64_t moreTokens) const { return {date, turns + 1, tokens + moreTokens}; }
    static ApiUsageDay fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const ApiUsageDay&) const = default;
};

class ApiServiceStore {
public:
    static constexpr const char* kFileName = "api_services.json";
    static constexpr const char* kKeyPrefix = "api_service_key:";

    // folder: the application-support folder holding the file.
    ApiServiceStore(QString folder, std::shared_ptr<SecureStore> secureStore);
    // The store of the running application (its data folder and the system's secure store).
    static ApiServiceStore forApplication();

    QString filePath() const;

    Task<InsertionMap<ApiServiceConfig>> readAll() const;
    Task<std::optional<ApiServiceConfig>> read(QString serviceId) const;
    Task<void> write(QString serviceId, ApiServiceConfig config) const;
    Task<void> remove(QString serviceId) const;
    Task<ApiUsageDay> usage(QString serviceId) const;
    Task<ApiUsageDay> recordUsage(QString serviceId, int64_t tokens) const;

    struct Cache;

private:
    QString folder_;
    std::shared_ptr<SecureStore> secure_;
    std::shared_ptr<Cache> cache_;
};
