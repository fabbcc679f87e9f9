/*
 * Builds the gallery window and prints what happens in it as lines on standard output. The page
 * list and the light/dark switch both end in showPage, which replaces the page in the scroll area
 * and queues reportPlaces for a later pass of the event loop. A theme change goes through setDark,
 * which sets the palettes first and then rebuilds the page remembered in page_. The constructor
 * relies on the same path: its closing setDark(false) builds the first page, so scroll_ must exist
 * by then.
 */
#include "gallery/gallery_window.h"

#include "app/core/widgets/shared/friend_multi_picker.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/option_controls.h"
#include "gallery/foundation_page.h"
#include "gallery/menus_page.h"
#include "gallery/people_media_page.h"
#include "gallery/text_emoji_page.h"
#include "platform/widgets/snack_host.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// The names are also the keys that showPage compares, so a name changed here must change there
// too; one without a match opens FoundationPage.
const QStringList kPages{"Foundation", "Text & emoji", "People and media", "Menus & sheets"};
}

void GalleryWindow::report(const QString& line)
{
    std::printf("[gallery] %s\n", line.toUtf8().constData());
    // Flushed per line, since standard output is usually block buffered when piped and a reader
    // would otherwise wait.
    std::fflush(stdout);
}

GalleryWindow::GalleryWindow(QWidget* parent) : ThemeScope(parent)
{
    setWindowTitle("Halvorn widget kit");
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName("galleryBar");
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 16, 8);
    auto* title = new QLabel("Halvorn widget kit");
    title->setFont(kitFont(AppTextStyles::titleMedium(), 600));
    barRow->addWidget(title, 1);
    auto* theme = new TriStateSegmented({{"light", "Light"}, {"dark", "Dark"}}, "light", [this](QString v) { setDark(v == "dark"); });
    theme->setObjectName("gallery.theme");
    theme->setFixedWidth(200);
    barRow->addWidget(theme);
    column->addWidget(bar);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    pages_ = new QListWidget;
    pages_->setObjectName("gallery.pages");
    pages_->addItems(kPages);
    pages_->setFixedWidth(132);
    pages_->setFrameShape(QFrame::NoFrame);
    // Selected before the signal is connected, so that this does not call showPage while scroll_
    // is still unset.
    pages_->setCurrentRow(0);
    connect(pages_, &QListWidget::currentRowChanged, this, [this](int row) { showPage(row); });
    body->addWidget(pages_);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    body->addWidget(scroll_, 1);
    column->addLayout(body, 1);
    SnackHost::install(scroll_);
    setDark(false);
}

void GalleryWindow::setDark(bool dark)
{
    dark_ = dark;
    const AppTheme& theme = dark ? AppTheme::dark() : AppTheme::light();
    setTheme(theme);
    QPalette pal = theme.qtPalette();
    pal.setColor(QPalette::Window, theme.palette().background());
    setPalette(pal);
    qApp->setPalette(pal);
    // Keeps the switch in step when setDark is called from somewhere other than the switch.
    if (auto* segmented = findChild<TriStateSegmented*>("gallery.theme")) segmented->setSelected(dark ? "dark" : "light");
    showPage(page_);
    report(QStringLiteral("event theme %1").arg(dark ? "dark" : "light"));
}

void GalleryWindow::showPage(int index)
{
    page_ = index;
    report(QStringLiteral("event page %1").arg(kPages.value(index)));
    // Pages are rebuilt, so that every control takes the colours of the theme now in force.
    QWidget* old = scroll_->takeWidget();
    // takeWidget hands over ownership, so the old page must be deleted here; deleteLater lets a
    // handler still running in it finish.
    if (old) old->deleteLater();
    const QString name = kPages.value(index);
    if (name == "Text & emoji") scroll_->setWidget(new TextEmojiPage(this));
    else if (name == "People and media") scroll_->setWidget(new PeopleMediaPage(this));
    else if (name == "Menus & sheets") scroll_->setWidget(new MenusPage(this));
    else scroll_->setWidget(new FoundationPage(this));
    // For the first page this runs after main has shown the window; before that, isVisible would
    // be false for every control.
    QTimer::singleShot(0, this, [this] { reportPlaces(); });
}

void GalleryWindow::reportPlaces() const
{
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->objectName().startsWith("gallery.") || !w->isVisible()) continue;
        const QPoint c = w->mapTo(this, w->rect().center());
        // The 8 characters of "gallery." are cut off, so gallery.theme prints as "at theme x y".
        report(QStringLiteral("at %1 %2 %3").arg(w->objectName().mid(8)).arg(c.x()).arg(c.y()));
    }
    // The picker's rows are painted, not widgets: each one's place comes from the list.
    for (FriendMultiPickerBody* picker : findChildren<FriendMultiPickerBody*>()) {
        if (!picker->objectName().startsWith("gallery.") || !picker->isVisible()) continue;
        for (const QString& id : picker->shownIds()) {
            const QRect r = picker->rowRect(id);
            // Rows whose centre is scrolled out of the list's viewport are skipped, as a click
            // there would miss them.
            if (!r.isValid() || !picker->listView()->viewport()->rect().contains(r.center())) continue;
            const QPoint c = picker->listView()->viewport()->mapTo(this, r.center());
            report(QStringLiteral("at pick.%1 %2 %3").arg(id).arg(c.x()).arg(c.y()));
        }
    }
    for (int i = 0; i < pages_->count(); ++i) {
        const QPoint c = pages_->viewport()->mapTo(this, pages_->visualItemRect(pages_->item(i)).center());
        report(QStringLiteral("at page.%1 %2 %3").arg(i).arg(c.x()).arg(c.y()));
    }
    // Ends each batch of places, so that a reader knows the list is complete.
    report("ready");
}
