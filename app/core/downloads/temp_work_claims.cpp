/*
 * Counts claims per cleaned path, so a path stays listed until its last claim is released. Each
 * claim holds only a weak reference to the registry and may outlive it.
 */
#include "app/core/downloads/temp_work_claims.h"

#include <QDir>

TempWorkClaim& TempWorkClaim::operator=(TempWorkClaim&& other) noexcept
{
    if (this == &other) return *this;
    // The claim held so far is given back first, or its count would never fall.
    release();
    owner_ = std::move(other.owner_);
    path_ = std::move(other.path_);
    other.owner_.reset();
    other.path_.clear();
    return *this;
}

void TempWorkClaim::release()
{
    if (std::shared_ptr<TempWorkClaims> owner = owner_.lock()) owner->drop(path_);
    owner_.reset();
    path_.clear();
}

TempWorkClaim TempWorkClaims::claim(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    {
        QMutexLocker lock(&mutex_);
        ++counts_[clean];
    }
    // weak_from_this needs a registry owned by a shared_ptr, as the provider makes it; otherwise
    // the claim could not reach drop.
    return TempWorkClaim(weak_from_this(), clean);
}

void TempWorkClaims::drop(const QString& path)
{
    QMutexLocker lock(&mutex_);
    auto it = counts_.find(path);
    if (it == counts_.end()) return;
    if (--it.value() <= 0) counts_.erase(it);
}

QStringList TempWorkClaims::paths() const
{
    QMutexLocker lock(&mutex_);
    return counts_.keys();
}

const Provider<std::shared_ptr<TempWorkClaims>> tempWorkClaimsProvider{"tempWorkClaims", [](Ref&) {
    return std::make_shared<TempWorkClaims>();
}};
