#pragma once
// The paths running tasks work in under the temporary folder (an archive's staging folder and
// its zip, say). A task holds a claim while it runs; the cache clean-up leaves claimed paths.
//
//   TempWorkClaim staging = scope.read(tempWorkClaimsProvider)->claim(stagingPath);

#include "platform/state/state.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class TempWorkClaims;

// Released when it goes.
class TempWorkClaim {
public:
    TempWorkClaim() = default;
    TempWorkClaim(std::weak_ptr<TempWorkClaims> owner, QString path) : owner_(std::move(owner)), path_(std::move(path)) {}
    TempWorkClaim(TempWorkClaim&& other) noexcept { *this = std::move(other); }
    TempWorkClaim& operator=(TempWorkClaim&& other) noexcept;
    TempWorkClaim(const TempWorkClaim&) = delete;
    TempWorkClaim& operator=(const TempWorkClaim&) = delete;
    ~TempWorkClaim() { release(); }
    void release();

private:
    std::weak_ptr<TempWorkClaims> owner_;
    QString path_;
};

class TempWorkClaims : public std::enable_shared_from_this<TempWorkClaims> {
public:
    TempWorkClaim claim(const QString& path);
    // The claimed paths, cleaned; readable from any thread.
    QStringList paths() const;

private:
    friend class TempWorkClaim;
    void drop(const QString& path);

    mutable QMutex mutex_;
    QHash<QString, int> counts_;
};

extern const Provider<std::shared_ptr<TempWorkClaims>> tempWorkClaimsProvider;
