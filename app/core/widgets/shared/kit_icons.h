#pragma once
// The client's own line icons: SVG drawings in the kit's resources, drawn in one colour role of
// the theme in force, so rows, links and empty states show the same icons on every desktop,
// with or without an icon theme.
//
//   row options.icon = kitIcon(KitIcon::folder);
//   kitIconLabel(label, kitIcon(KitIcon::logout, KitRoles::danger), 20);

#include "app/core/widgets/shared/kit_look.h"

#include <QIcon>
#include <QString>

class QLabel;

enum class KitIcon {
    add,
    addUser,
    agent,
    apps,
    archive,
    archiveImport,
    back,
    bell,
    bellOff,
    block,
    camera,
    check,
    checkCircle,
    chip,
    close,
    code,
    computer,
    copy,
    crop,
    disk,
    document,
    download,
    edit,
    eraser,
    error,
    flag,
    folder,
    globe,
    history,
    inbox,
    info,
    key,
    language,
    link,
    logout,
    mail,
    message,
    network,
    palette,
    person,
    phone,
    plug,
    qr,
    refresh,
    removeUser,
    settings,
    share,
    shield,
    tablet,
    tag,
    terminal,
    theme,
    trash,
    unlink,
    users,
};

// Every icon, for the kit's own checks and the gallery.
QList<KitIcon> kitIconsAll();
// The drawing's resource path.
QString kitIconPath(KitIcon icon);

// The icon in the role's colour of the theme in force when it is drawn (the root and the
// gallery set the application palette from the theme, which says light or dark); disabled,
// it is faded.
QIcon kitIcon(KitIcon icon, KitRole role = KitRoles::menuIcon);

// Shows the icon as the label's picture at size x size, drawn again when the theme changes.
void kitIconLabel(QLabel* label, const QIcon& icon, int size);
