#pragma once
// What every settings page of this folder shares: a body rebuilt whole when what it shows
// changes, and a centred wrap of equal tiles.

#include <QColor>
#include <QFont>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

// A wrapping, selectable text in a font and colour of the pages.
QLabel* settingsText(const QString& text, const QFont& font, const QColor& color, Qt::Alignment align = Qt::AlignLeft);

// Holds one content widget and swaps it for a new one on rebuild.
class SettingsPageBody : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPageBody(std::function<QWidget*()> build, QWidget* parent = nullptr);
    void rebuild();
    QWidget* content() const { return content_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::function<QWidget*()> build_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
};

// Tiles laid in rows, `gap` apart both ways, each row centred.
class CenteredWrap : public QWidget {
    Q_OBJECT
public:
    CenteredWrap(QList<QWidget*> tiles, int gap, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool move) const;

    QList<QWidget*> tiles_;
    int gap_;
};
