#pragma once
// Keeps the Enter that commits an input method's composition from also reaching the page's
// Enter handling (search submit, send): the composition is committed and the key stops there.
//
//   ImeEnterGuard::install(lineEdit);

#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

// True only for a key press (not a repeat or a release) of Enter or Numpad Enter, whatever
// modifiers are held, while an input method is composing.
bool isImeCommitEnter(const QKeyEvent& event, bool composing);

class ImeEnterGuard : public QObject {
    Q_OBJECT
public:
    // The guard of field, created on first use; it lives as long as the field.
    static ImeEnterGuard* install(QLineEdit* field);

    // Whether the input method shows uncommitted text in the field now.
    bool composing() const { return !preedit_.isEmpty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ImeEnterGuard(QLineEdit* field);

    QLineEdit* field_;
    QString preedit_;
};
