/*
 * Runs the avatar change as a chain of coroutines: a port yields a file path, a worker reads the
 * file, another flattens the image, a modal page crops it, a worker shrinks it and a provider
 * uploads the result. Each longer function awaits the shorter one before it, so callers can enter
 * with bytes, with a file or for the whole flow. Between the steps the calling widget is checked
 * through a QPointer, since it may be destroyed during a wait. An empty optional means cancelled,
 * unreadable or widget gone. The plain pickImage shares only the picker.
 */
#include "app/core/widgets/shared/avatar_upload_flow.h"

#include "app/core/image/avatar_image_steps.h"
#include "app/core/providers/file_upload_provider.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/image_cropper_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/async/worker.h"
#include "platform/state/state.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

#include <stdexcept>

namespace {

class FileDialogAvatarPicker final : public AvatarImagePickerPort {
public:
    Task<std::optional<QString>> pickImage(QWidget* context) override { return pickImageWith(context, {}); }
    Task<std::optional<QString>> pickImageWith(QWidget* context, ImagePickOptions options) override
    {
        if (!context) co_return std::nullopt;
        auto* dialog = new QFileDialog(context->window(), QString(), options.startFolder.value_or(QDir::homePath()));
        dialog->setObjectName(QStringLiteral("avatar-image-picker"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        QStringList patterns = options.patterns;
        if (patterns.isEmpty())
            for (const QByteArray& format : QImageReader::supportedImageFormats()) patterns << QStringLiteral("*.") + QString::fromLatin1(format);
        dialog->setNameFilter(QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        Completer<std::optional<QString>> picked;
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, picked](int result) mutable {
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty()) picked.complete(files.first());
            else picked.complete(std::nullopt);
        });
        // Covers a dialog destroyed without finishing, for example along with its parent window;
        // otherwise the await below would never end. After a normal finish it runs as well, and
        // the flow relies on the first result standing.
        QObject::connect(dialog, &QObject::destroyed, [picked]() mutable { picked.complete(std::nullopt); });
        dialog->open();
        co_return co_await picked.future();
    }
};

struct AvatarFlowPicked {
    QByteArray bytes;
    // Tells a file that could not be opened from an empty one, which is read as no bytes and fails
    // later as no image.
    bool readable = false;
};

AvatarFlowPicked avatarFlowReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return {file.readAll(), true};
}

struct AvatarFlowFlattened {
    QByteArray bytes;
    bool isImage = false;
};

AvatarFlowFlattened avatarFlowFlatten(const QByteArray& bytes)
{
    QImage probe;
    // Decoded here just to tell images from other data; what goes on to the flattening is the
    // encoded bytes.
    if (!probe.loadFromData(bytes)) return {bytes, false};
    return {flattenAvatarTransparency(bytes), true};
}

} // namespace

AvatarImagePickerPort* AvatarImagePickerPort::override_ = nullptr;

AvatarImagePickerPort& AvatarImagePickerPort::current()
{
    static FileDialogAvatarPicker dialogPicker;
    return override_ ? *override_ : dialogPicker;
}

ScopedAvatarImagePicker::ScopedAvatarImagePicker(AvatarImagePickerPort& port) : previous_(AvatarImagePickerPort::override_)
{
    // Only the address is kept, so the port must outlive this object. The destructor puts back the
    // port that was set before, so nested overrides have to end in reverse order.
    AvatarImagePickerPort::override_ = &port;
}

ScopedAvatarImagePicker::~ScopedAvatarImagePicker() { AvatarImagePickerPort::override_ = previous_; }

Task<std::optional<QByteArray>> pickAndCropAvatar(QWidget* context, QByteArray bytes)
{
    QPointer<QWidget> caller(context);
    Task<AvatarFlowFlattened> flattening = runOnWorker([bytes] { return avatarFlowFlatten(bytes); });
    const AvatarFlowFlattened flat = co_await std::move(flattening);
    if (!caller) co_return std::nullopt;
    if (!flat.isImage) {
        showAppSnack(caller, appL10n().chatImageReadFailed(), AppSnackType::error);
        co_return std::nullopt;
    }
    auto* page = new ImageCropperPage(flat.bytes, {.aspectRatio = 1.0});
    Task<QVariant> cropping = pushModalSubPage(caller, page, appL10n().avatarCropperTitle(), DesktopModalSize::square);
    const QVariant cropped = co_await std::move(cropping);
    // An invalid variant, or one holding anything but a byte array, counts as cancelled, as does a
    // caller that has gone.
    if (!caller || !cropped.isValid() || cropped.typeId() != QMetaType::QByteArray) co_return std::nullopt;
    const QByteArray result = cropped.toByteArray();
    Task<QByteArray> shrinking = runOnWorker([result] { return downscaleAvatarForUpload(result); });
    QByteArray small = co_await std::move(shrinking);
    if (!caller) co_return std::nullopt;
    co_return small;
}

Task<std::optional<QByteArray>> pickAndCropAvatarFile(QWidget* context)
{
    QPointer<QWidget> caller(context);
    Task<std::optional<QString>> picking = AvatarImagePickerPort::current().pickImage(context);
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || !caller) co_return std::nullopt;
    const QString file = *path;
    Task<AvatarFlowPicked> reading = runOnWorker([file] { return avatarFlowReadFile(file); });
    const AvatarFlowPicked picked = co_await std::move(reading);
    if (!caller) co_return std::nullopt;
    if (!picked.readable) {
        showAppSnack(caller, appL10n().chatImageReadFailed(), AppSnackType::error);
        co_return std::nullopt;
    }
    Task<std::optional<QByteArray>> cropping = pickAndCropAvatar(caller, picked.bytes);
    co_return co_await std::move(cropping);
}

Task<std::optional<PickedImage>> pickImage(QWidget* context, ImagePickOptions options)
{
    // The context is not used after this wait, so unlike the avatar steps it needs no QPointer,
    // and the image is returned even if the widget has gone.
    const std::optional<QString> path = co_await AvatarImagePickerPort::current().pickImageWith(context, std::move(options));
    if (!path) co_return std::nullopt;
    QFile file(*path);
    // Thrown inside the coroutine, so it surfaces where the caller awaits the task.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    co_return PickedImage{file.readAll(), QFileInfo(*path).fileName(), *path};
}

Task<std::optional<QString>> pickCropUploadAvatar(QWidget* context, ProviderContainer* scope, std::function<void()> onUploadStart,
                                                  QString filename)
{
    QPointer<QWidget> caller(context);
    Task<std::optional<QByteArray>> cropping = pickAndCropAvatarFile(context);
    const std::optional<QByteArray> cropped = co_await std::move(cropping);
    // Checked before onUploadStart, which may well touch the widget, for example to show an
    // overlay.
    if (!cropped || !caller) co_return std::nullopt;
    if (onUploadStart) onUploadStart();
    // The scope is a plain pointer first used here, after picking and cropping, so it must stay
    // alive until then.
    Task<QString> uploading = scope->read(fileUploadProvider.notifier)->uploadRaw(*cropped, filename);
    const QString url = co_await std::move(uploading);
    co_return url;
}
