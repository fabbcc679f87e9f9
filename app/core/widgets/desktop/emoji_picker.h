#pragma once
// The desktop emoji picker: a floating card at a point of the window with the fixed emoji set
// (and the frequent ones), and, when the caller asks, the collected stickers and the built-in
// pack. Esc or a click outside closes it; picking an emoji closes it and then reports it;
// picking a sticker reports it and leaves closing to the caller.
//
//   fireAndForget("picker", showDesktopEmojiPicker(this, button->mapToGlobal(QPoint()),
//       [this](QString e) { insert(e); }, {.frequentEmojis = frequent, .onSticker = send}));

#include "platform/async/task.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

struct StickerPack;
struct StickerDef;

// Where the card goes in a window of the given size: below right of the anchor, flipped left
// or up when it would not fit, kept 16 from the sides and 24 from the top (lower limits win).
QRect placeEmojiPickerCard(QPoint anchor, QSize window, QSize card);

enum class EmojiPickerTab { emoji, collection, stickers };
// The tabs in index order.
std::vector<EmojiPickerTab> emojiPickerTabs(bool collection, bool stickers);
const QStringList& emojiPickerFixedSet();

// One emoji: the app's own glyph image when it has one, else the system font.
class EmojiGlyphText : public QWidget {
    Q_OBJECT
public:
    EmojiGlyphText(QString emoji, double fontSize, QWidget* parent = nullptr);
    QSizeF glyphSize() const;
    bool drawnFromAsset() const { return asset_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString emoji_;
    double fontSize_;
    bool asset_ = false;
};

struct EmojiPickerOptions {
    QStringList frequentEmojis;
    std::function<void(const StickerPack&, const StickerDef&)> onSticker;
    std::function<QWidget*(int columns)> collectedGridBuilder;
};

class EmojiPickerCard : public QWidget {
    Q_OBJECT
public:
    EmojiPickerCard(std::function<void(QString)> onEmoji, EmojiPickerOptions options, QWidget* parent = nullptr);
    bool hasTabs() const { return !tabs_.empty() && tabs_.size() > 1; }
    const std::vector<EmojiPickerTab>& tabs() const { return tabs_; }
    int selectedTab() const { return selected_; }
    void selectTab(int index);
    QWidget* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildBody(EmojiPickerTab tab);

    std::function<void(QString)> onEmoji_;
    EmojiPickerOptions options_;
    std::vector<EmojiPickerTab> tabs_;
    int selected_ = 0;
    QWidget* body_ = nullptr;
    QWidget* strip_ = nullptr;
};

// The full-window layer holding the card; closes on Esc and on clicks outside the card.
class EmojiPickerShell : public QWidget {
    Q_OBJECT
public:
    EmojiPickerShell(QWidget* window, QPoint anchorGlobal, std::function<void(QString)> onEmoji,
                     EmojiPickerOptions options);
    EmojiPickerCard* card() const { return card_; }
    void dismiss();

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPoint anchor_;
    EmojiPickerCard* card_;
    bool closing_ = false;
};

// Opens the picker over context's window; completes when it closes.
Task<void> showDesktopEmojiPicker(QWidget* context, QPoint anchorGlobal, std::function<void(QString)> onEmoji,
                                  EmojiPickerOptions options = {});
