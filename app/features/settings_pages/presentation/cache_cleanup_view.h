#pragma once
// The custom clean-up: a time range and a type, the size they would free, and the button that
// frees it. The folder is scanned when the view opens and after each clean-up; a choice only
// refilters that list, and ages count from the last scan.
//
//   auto refresh = [page] { page->refresh(); };
//   co_await showCacheCleanupDialog(this, service, refresh);

#ifndef Q_MOC_RUN
#include "app/features/settings_pages/logic/cache_cleanup_service.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppButton;
class TriStateSegmented;

// "0 B" for nothing, else the file-size label.
QString cleanupSizeText(int64_t bytes);

class CacheCleanupView : public QWidget {
    Q_OBJECT
public:
    CacheCleanupView(std::shared_ptr<CacheCleanupService> service, std::function<void()> onCleared, QWidget* parent = nullptr);
    ~CacheCleanupView() override;

    CacheAge age() const { return age_; }
    CacheCategory category() const { return category_; }
    bool scanned() const { return entries_.has_value(); }
    bool busy() const { return busy_; }
    int64_t preview() const;
    AppButton* button() const { return button_; }
    TriStateSegmented* ageSelector() const { return ageSelector_; }
    TriStateSegmented* categorySelector() const { return categorySelector_; }

private:
    Task<void> scan();
    Task<void> clean();
    void rebuild();

    std::shared_ptr<CacheCleanupService> service_;
    std::function<void()> onCleared_;
    std::optional<std::vector<CacheFileEntry>> entries_;
    int64_t scannedAtMs_ = 0;
    CacheAge age_ = CacheAge::month;
    CacheCategory category_ = CacheCategory::all;
    bool busy_ = false;
    bool scanning_ = false;
    class QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    AppButton* button_ = nullptr;
    TriStateSegmented* ageSelector_ = nullptr;
    TriStateSegmented* categorySelector_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

Task<void> showCacheCleanupDialog(QWidget* context, std::shared_ptr<CacheCleanupService> service, std::function<void()> onCleared);
