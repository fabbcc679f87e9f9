#pragma once
// The gallery's "Text & emoji" page: the Markdown sheet in a modal and as a page, the prose
// view, a chat message whose mentions, commands and addresses show their targets, the link
// launcher's cases (with a recording launcher), sticker views, the collection grid and the
// emoji and sticker picker.

#include <QTemporaryDir>
#include <QWidget>

class GalleryWindow;

class TextEmojiPage : public QWidget {
    Q_OBJECT
public:
    explicit TextEmojiPage(GalleryWindow* window);

private:
    QWidget* sheets();
    QWidget* prose();
    QWidget* chatText();
    QWidget* launcher();
    QWidget* stickers();
    QWidget* collection();
    QWidget* picker();

    GalleryWindow* window_;
    QTemporaryDir files_;
};
