#pragma once
// The controls the sign-in and e-mail binding pages share: the underline frame around one input
// with its error line, the six code cells over a hidden code field, the code pages' lines, and
// the resend button with its countdown. The owning page holds the state and sets it in.

#include "app/features/auth/data/auth_input.h"
#include "platform/time/clock.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class AppPalette;

class AuthUnderlineField : public QWidget {
    Q_OBJECT
public:
    // Takes the input row; the focus look follows focus within it.
    explicit AuthUnderlineField(QWidget* child, QWidget* parent = nullptr);

    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const { return error_; }
    QLabel* errorLabel() const { return errorLabel_; }
    // The line as drawn now: colour and width.
    QColor lineColor() const;
    double lineWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focused() const;

    QWidget* frame_;
    QLabel* errorLabel_;
    std::optional<QString> error_;
};

// The code field: every edit keeps only the code (a pasted message leaves its six digits).
class OtpLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit OtpLineEdit(QWidget* parent = nullptr);
};

class AuthOtpCellRow : public QWidget {
    Q_OBJECT
public:
    AuthOtpCellRow(int cellSize, int length, const QString& semanticLabel, QWidget* parent = nullptr);

    OtpLineEdit* field() const { return field_; }
    QString text() const;
    void clear();
    // The cell the next digit goes into, or -1 (all filled, or no focus).
    int activeCell() const;

signals:
    void changed(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int cellSize_;
    int length_;
    OtpLineEdit* field_;
};

class AuthResendButton : public QPushButton {
    Q_OBJECT
public:
    explicit AuthResendButton(QWidget* parent = nullptr);

    // remaining > 0 counts down; cooldownSeconds sizes the button.
    void setCountdown(int64_t remaining, int64_t cooldownSeconds, bool loading);
    bool counting() const { return remaining_ > 0; }
    // The width of the wider of the countdown label and "Resend code".
    int measureWidth(int64_t cooldownSeconds) const;

private:
    void refresh();

    int64_t remaining_ = 0;
    int64_t cooldownSeconds_ = 0;
    bool loading_ = false;
};

// The wait before the next code on a code page, measured against the app's clock: it ticks every
// second while it runs, and once more when it is over, so the page can show the time left.
class AuthResendCountdown {
public:
    explicit AuthResendCountdown(std::function<void()> onTick) : onTick_(std::move(onTick)) {}

    // Starts the wait anew and tells the page at once.
    void start(int64_t seconds);
    int64_t remaining() const { return cooldown_.remaining(); }
    int64_t seconds() const { return cooldown_.seconds(); }

private:
    std::function<void()> onTick_;
    ResendCooldown cooldown_;
    TimerHandle ticker_;
};

// The transparent one-line input that sits in an underline field.
QLineEdit* authInputLine(const QString& objectName, Qt::InputMethodHints hints, const AppPalette& p, QWidget* parent = nullptr);
// A code page's "sent to" line, centred under the title.
QLabel* authCodeSentToLine(const QString& text, const AppPalette& p, QWidget* parent);
// A code page's error line under the cells, hidden until there is an error.
QLabel* authCodeErrorLine(const AppPalette& p, int marginTop, QWidget* parent);

// Shows an error as a transient snack at the bottom of the window.
void showAuthErrorSnack(QWidget* anchor, const QString& text);
