#pragma once
// The strip of staged files above the composer's text: one tile per file with its remove
// badge, and the "Original" toggle while at least one staged file is an image.

#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;

class ComposerAttachmentTray : public QWidget {
    Q_OBJECT
public:
    explicit ComposerAttachmentTray(QWidget* parent = nullptr);

    std::function<void(int)> onRemove;
    std::function<void(bool)> onSendOriginalChanged;

    void setStaged(const QList<PickedFile>& staged, bool sendOriginal);
    const QList<PickedFile>& staged() const { return staged_; }
    // The toggle's label, or empty while it is not shown.
    QString originalLabel() const;
    // Sum of the images' lengths; none while one is unknown.
    std::optional<int64_t> imageBytesTotal() const;

private:
    void rebuild();

    QList<PickedFile> staged_;
    bool sendOriginal_ = false;
    QHBoxLayout* tiles_;
    QToolButton* original_;
};
