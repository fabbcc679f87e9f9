/*
 * Lays out the staged files as a row of square tiles, followed by a toggle for sending images as
 * originals. setStaged stores the list and the flag, then rebuilds tiles and toggle from them.
 * Clicks change neither stored value: they go out through onRemove and onSendOriginalChanged, and
 * the owner answers by calling setStaged with the new state.
 */
#include "app/features/chat/presentation/composer/composer_attachment_tray.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/utils/file_size.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QToolButton>

namespace {

constexpr int kTrayTileSide = 56;

// The index is the file's position when the tile was built. It stays right because a new list goes
// through rebuild, which makes new tiles.
QWidget* composerTrayTile(const PickedFile& file, int index, ComposerAttachmentTray* tray)
{
    auto* tile = new QWidget(tray);
    tile->setObjectName(QStringLiteral("composer-tray-tile"));
    tile->setFixedSize(kTrayTileSide, kTrayTileSide);
    const QString size = file.size > 0 ? formatFileSize(file.size) : QString();
    tile->setToolTip(size.isEmpty() ? file.name : file.name + QStringLiteral(" · ") + size);
    auto* picture = new FileTypeLeading(file.name, isImageAttachmentName(file.name) ? std::optional<QString>(file.path) : std::nullopt,
                                        kTrayTileSide, tile);
    picture->move(0, 0);
    auto* remove = new QToolButton(tile);
    remove->setObjectName(QStringLiteral("composer-tray-remove"));
    remove->setAccessibleName(appL10n().commonRemove());
    remove->setText(QStringLiteral("×"));
    remove->setGeometry(kTrayTileSide - 18, 0, 18, 18);
    // onRemove is looked up at the click, not when the tile is built, so the owner may set it
    // after staging files.
    QObject::connect(remove, &QToolButton::clicked, tray, [tray, index] {
        if (tray->onRemove) tray->onRemove(index);
    });
    return tile;
}

} // namespace

ComposerAttachmentTray::ComposerAttachmentTray(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("composer-attachment-tray"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 0);
    tiles_ = new QHBoxLayout();
    tiles_->setSpacing(6);
    row->addLayout(tiles_);
    row->addStretch(1);
    original_ = new QToolButton(this);
    original_->setObjectName(QStringLiteral("composer-send-original"));
    original_->setCheckable(true);
    original_->setAutoRaise(true);
    // Qt has already flipped the button's own check state here, so the new value is derived from
    // the stored flag instead.
    connect(original_, &QToolButton::clicked, this, [this] {
        if (onSendOriginalChanged) onSendOriginalChanged(!sendOriginal_);
    });
    row->addWidget(original_);
}

void ComposerAttachmentTray::setStaged(const QList<PickedFile>& staged, bool sendOriginal)
{
    staged_ = staged;
    sendOriginal_ = sendOriginal;
    rebuild();
}

std::optional<int64_t> ComposerAttachmentTray::imageBytesTotal() const
{
    int64_t total = 0;
    for (const PickedFile& f : staged_) {
        // Keeps only what follows the last backslash, so "shots\a.png" is tested as "a.png".
        if (!isImageAttachmentName(f.name.section(QLatin1Char('\\'), -1))) continue;
        total += std::max<int64_t>(f.size, 0);
    }
    return total;
}

QString ComposerAttachmentTray::originalLabel() const
{
    // isHidden asks whether the button itself was hidden, so the label is also right before the
    // tray is on screen.
    if (original_->isHidden()) return QString();
    const std::optional<int64_t> total = imageBytesTotal();
    if (sendOriginal_ && total && *total >= 1) return appL10n().chatSendOriginalImageWithSize(formatFileSize(*total));
    return appL10n().chatSendOriginalImage();
}

void ComposerAttachmentTray::rebuild()
{
    while (QLayoutItem* item = tiles_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < staged_.size(); ++i) tiles_->addWidget(composerTrayTile(staged_[i], i, this));
    const bool images = std::any_of(staged_.begin(), staged_.end(), [](const PickedFile& f) { return isImageAttachmentName(f.name); });
    // Visibility must be set before the text, because originalLabel returns an empty string while
    // the button is hidden.
    original_->setVisible(images);
    original_->setChecked(sendOriginal_);
    original_->setText((sendOriginal_ ? QStringLiteral("◉ ") : QStringLiteral("○ ")) + originalLabel());
}
