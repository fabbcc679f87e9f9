#pragma once
// The small choice controls: the segmented choice, the labelled switch row of permission panes,
// the selectable option row with its separator, and the destructive action cell with its
// centred icon and label.

#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

struct TriStateSegment {
    QString value;
    QString label;
};

class TriStateSegmented : public QWidget {
    Q_OBJECT
public:
    TriStateSegmented(QList<TriStateSegment> segments, QString selected, std::function<void(QString)> onChanged,
                      bool disabled = false, QWidget* parent = nullptr);

    void setSelected(QString selected);
    // The segment widgets, in order.
    QList<QWidget*> segments() const { return segmentWidgets_; }
    bool isSelected(int index) const;
    bool clickable(int index) const;
    double drawnOpacity() const { return disabled_ ? 0.5 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    QList<TriStateSegment> segments_;
    QList<QWidget*> segmentWidgets_;
    QString selected_;
    std::function<void(QString)> onChanged_;
    bool disabled_;
};

class AudienceToggleRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString label;
        bool value = false;
        bool enabled = true;
        bool busy = false;
        bool compact = false;
        std::function<void(bool)> onChanged;
        QMargins padding{16, 8, 16, 8};
    };
    explicit AudienceToggleRow(Options options, QWidget* parent = nullptr);

    bool interactive() const { return options_.enabled && !options_.busy; }
    AppSwitch* toggle() const { return switch_; }
    DesktopRowHighlight* highlight() const { return highlight_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Options options_;
    DesktopRowHighlight* highlight_;
    AppSwitch* switch_;
};

class SelectableOptionRow : public QWidget {
    Q_OBJECT
public:
    SelectableOptionRow(QString label, bool selected, std::function<void()> onTap, bool compact = false, QWidget* parent = nullptr);
    bool selected() const { return selected_; }
    bool showsCheck() const;

private:
    bool selected_;
    QLabel* check_;
};

class OptionRowSeparator : public QWidget {
    Q_OBJECT
public:
    explicit OptionRowSeparator(int indent = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int indent_;
};

// An icon and a possibly wrapping label centred as one block: the label takes the width of its
// widest line, so the icon stays beside the text.
class CenteredIconLabel : public QWidget {
    Q_OBJECT
public:
    CenteredIconLabel(QWidget* icon, QString text, QFont font, KitRole color, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    QWidget* icon() const { return icon_; }
    void setText(const QString& text);
    // The label's width when laid out in `available` pixels (the widest of its lines).
    int labelWidthFor(int available) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* icon_;
    QLabel* label_;
};

class DangerActionCell : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        QString label;
        std::function<void()> onTap;
        bool busy = false;
        std::optional<QString> busyLabel;
        bool inset = false;
    };
    explicit DangerActionCell(Options options, QWidget* parent = nullptr);

    QString shownLabel() const { return body_->label()->text(); }
    bool showsSpinner() const;
    bool interactive() const { return options_.onTap && !options_.busy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Options options_;
    CenteredIconLabel* body_;
    bool hovered_ = false;
};
