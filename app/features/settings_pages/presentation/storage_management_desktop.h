#pragma once
// The storage section: the cache's size with its Clear button, the download folder's size,
// and the custom clean-up by age and type. The download folder, the folders of running tasks
// and files still being written are never deleted, and the cache's size leaves the download
// folder out.
//
//   new StorageManagementDesktop(scope);

#ifndef Q_MOC_RUN
#include "app/features/settings_pages/logic/cache_cleanup_service.h"
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <memory>
#include <optional>

class AppButton;
class QLabel;

class StorageManagementDesktop : public QWidget {
    Q_OBJECT
public:
    explicit StorageManagementDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    ~StorageManagementDesktop() override;

    std::optional<int64_t> cacheBytes() const { return cache_; }
    std::optional<int64_t> downloadBytes() const { return downloads_; }
    bool busy() const { return busy_; }
    AppButton* clearButton() const { return clear_; }
    QLabel* cacheValue() const { return cacheValue_; }
    QLabel* downloadsValue() const { return downloadsValue_; }

    // Measures both folders again (also the clean-up dialog's callback).
    Task<void> refresh();

private:
    Task<void> clearAll();
    void sync();

    ProviderContainer& scope_;
    std::shared_ptr<CacheCleanupService> service_;
    std::optional<int64_t> cache_;
    std::optional<int64_t> downloads_;
    bool busy_ = false;
    AppButton* clear_ = nullptr;
    QLabel* cacheValue_ = nullptr;
    QLabel* downloadsValue_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
