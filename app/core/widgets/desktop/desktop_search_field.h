#pragma once
// The two pill-shaped search inputs: the desktop field of lists and pickers (leading glyph,
// optional clear button, IME Enter guard, Backspace and Delete kept from page shortcuts) and
// the lighter app-bar field of page headers. Both lift their text by the CJK optical lift.
//
//   auto* search = new DesktopSearchField({.hint = l10n.commonSearch(), .showClear = !query.isEmpty()});
//   connect(search->field(), &QLineEdit::textChanged, this, &Page::setQuery);

#include <QIcon>
#include <QLineEdit>
#include <QWidget>

#include <functional>

class InputFocusFill;

namespace SearchFieldLook {
inline constexpr int kPillHeight = 36;
inline constexpr int kRadius = 10;
inline constexpr int kPaddingH = 12;
inline constexpr int kIcon = 18;
inline constexpr int kGap = 8;
inline constexpr int kClearIcon = 16;
inline constexpr int kAppBarTrailing = 16;
} // namespace SearchFieldLook

// How far both fields move their text up: 0.12 of the body-medium size under the text scale.
double searchFieldOpticalLift();

class DesktopSearchField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString hint;
        bool showClear = false;
        // A pencil glyph instead of the search glyph.
        bool pencil = false;
        QIcon leadingIcon;
    };
    explicit DesktopSearchField(Options options, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    void setShowClear(bool show);
    QWidget* clearButton() const { return clear_; }
    double opticalLift() const { return lift_; }

signals:
    // Enter (not one that commits an input method's composition).
    void submitted(const QString& text);

private:
    QLineEdit* field_;
    QWidget* clear_;
    double lift_;
};

class AppBarSearchField : public QWidget {
    Q_OBJECT
public:
    AppBarSearchField(QString hint, std::function<void(const QString&)> onChanged, bool autofocus = false,
                      QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    double opticalLift() const { return lift_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* field_;
    double lift_;
    bool autofocus_;
    bool focusedOnce_ = false;
};
