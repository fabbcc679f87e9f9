#pragma once
// The sheet in which the user writes a moment: up to 1000 characters and any number of images,
// each uploaded as soon as it is picked and shown as an 80-square thumbnail with a remove
// button. "Post moment" is active once there is text or an image; a refused post keeps both.
//
//   co_await showPublishMomentDialog(this, scope);  // completes when the sheet closes

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QStringList>
#include <QWidget>

class AppButton;
class QPlainTextEdit;

inline constexpr int kMomentTextMax = 1000;
inline constexpr int kMomentThumb = 80;
inline constexpr int kMomentThumbGap = 8;

// The picker's file names: PNG, JPEG, GIF, WebP and BMP.
const QStringList& momentImagePatterns();
// The first `max` user-perceived characters of text.
QString clipMomentText(const QString& text, int max = kMomentTextMax);

class PublishMomentBody : public QWidget {
    Q_OBJECT
public:
    explicit PublishMomentBody(ProviderContainer& scope, QWidget* parent = nullptr);
    ~PublishMomentBody() override;

    QPlainTextEdit* textField() const { return text_; }
    AppButton* postButton() const { return post_; }
    AppButton* addImageButton() const { return addImage_; }
    QWidget* imagesCard() const { return imagesCard_; }
    const QStringList& images() const { return images_; }
    bool hasContent() const;
    bool publishing() const { return publishing_; }
    // The thumbnails in order; each has a "moment-thumb-remove" child.
    QList<QWidget*> thumbs() const { return thumbs_; }

    void pickImage();
    void removeImage(const QString& url);
    void publish();

private:
    void syncImages();
    void syncPost();

    ProviderContainer& scope_;
    QPlainTextEdit* text_;
    QWidget* imagesCard_;
    QList<QWidget*> thumbs_;
    AppButton* addImage_;
    AppButton* post_;
    QStringList images_;
    bool publishing_ = false;
    std::vector<ProviderSubscription> subs_;
};

Task<void> showPublishMomentDialog(QWidget* context, ProviderContainer& scope);
