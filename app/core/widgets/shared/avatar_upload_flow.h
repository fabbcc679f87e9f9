#pragma once
// Changing an avatar, one flow for groups, agents and the own profile: pick an image, flatten
// transparency onto white, crop a square in the cropper (a square sheet, or a page of the
// sheet the caller is in), shrink it and upload it. Image steps run on workers; every result
// that arrives after the calling widget went is dropped.
//
//   std::optional<QString> url = co_await pickCropUploadAvatar(this, &scope, [=] { showOverlay(); }, "group_avatar.jpg");

#include "platform/async/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ProviderContainer;

// Where a file dialog for an image starts and which file names it lists.
struct ImagePickOptions {
    std::optional<QString> startFolder; // the home folder when none
    QStringList patterns;               // every readable image format when empty ("*.png", ...)
};

// Where the picked image comes from: the file dialog unless a ScopedAvatarImagePicker
// puts another in place.
class AvatarImagePickerPort {
public:
    virtual ~AvatarImagePickerPort() = default;
    // The path of the picked image file, or none when the user cancelled.
    virtual Task<std::optional<QString>> pickImage(QWidget* context) = 0;
    // The same with a start folder and name patterns; a stand-in may ignore them.
    virtual Task<std::optional<QString>> pickImageWith(QWidget* context, ImagePickOptions) { return pickImage(context); }

    static AvatarImagePickerPort& current();

private:
    friend class ScopedAvatarImagePicker;
    static AvatarImagePickerPort* override_;
};

class ScopedAvatarImagePicker {
public:
    explicit ScopedAvatarImagePicker(AvatarImagePickerPort& port);
    ~ScopedAvatarImagePicker();
    ScopedAvatarImagePicker(const ScopedAvatarImagePicker&) = delete;
    ScopedAvatarImagePicker& operator=(const ScopedAvatarImagePicker&) = delete;

private:
    AvatarImagePickerPort* previous_;
};

// One image picked through the same picker, with its bytes, file name and path; none when the
// user cancelled. Throws std::runtime_error when the picked file cannot be read.
struct PickedImage {
    QByteArray bytes;
    QString name;
    QString path;
};
Task<std::optional<PickedImage>> pickImage(QWidget* context, ImagePickOptions options = {});

// The uploaded image's address, or none when the user cancelled at any step (or the picked
// file is no image: an error snack then). onUploadStart runs just before the upload; upload
// errors reach the caller.
Task<std::optional<QString>> pickCropUploadAvatar(QWidget* context, ProviderContainer* scope, std::function<void()> onUploadStart,
                                                  QString filename = QStringLiteral("avatar.jpg"));

// The cropped and shrunk bytes, or none when cancelled or when the bytes are no image.
Task<std::optional<QByteArray>> pickAndCropAvatar(QWidget* context, QByteArray bytes);

// The picked file, cropped and shrunk: the steps of pickCropUploadAvatar before its upload, for
// callers that upload elsewhere.
Task<std::optional<QByteArray>> pickAndCropAvatarFile(QWidget* context);
