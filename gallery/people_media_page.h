#pragma once
// The gallery's "People and media" page: avatars in every form (photo, monogram, agent,
// deleted, presence, minimal), group tiles 1-9, notes-to-self, the uploading overlay and the
// agent badge, the picker body with its strip, the swipe filter view, the motion views, the
// avatar cropper in its square sheet, mini-app tiles, the reorder grid, the brand marks and both education blocks. Photos come from a loopback server of drawn pictures, through the image cache.

#include <QWidget>

#include <memory>

class GalleryWindow;
class GalleryPeopleScope;

class PeopleMediaPage : public QWidget {
    Q_OBJECT
public:
    explicit PeopleMediaPage(GalleryWindow* window);
    ~PeopleMediaPage() override;

private:
    QWidget* avatars();
    QWidget* groups();
    QWidget* pieces();
    QWidget* pickers();
    QWidget* filters();
    QWidget* motion();
    QWidget* cropper();
    QWidget* miniApps();
    QWidget* reorder();
    QWidget* education();
    void openCropper();
    void rebuildReorder();

    GalleryWindow* window_;
    std::shared_ptr<GalleryPeopleScope> people_;
    QStringList cardOrder_{"Notes", "Weather", "Tasks", "Timer", "Budget"};
    QWidget* reorderBox_ = nullptr;
};
