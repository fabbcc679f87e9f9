#pragma once
// The screenshot settings page: the global shortcut (a click on its row records a new one)
// and the screenshot actions of the capture toolbar, each sent to its agent with its task;
// the actions are added and edited in SnapDirectiveEditor, reordered by their grips and
// deleted after a confirmation. The root sends the overlay its configuration when the actions
// change; the page sends it itself only for a new shortcut, whose answer it shows.
//
//   auto* page = new SnapSettingsDesktop(scope);    // a sheet's content or a settings section

#include "app/core/services/screenshot/snap_directive.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class PanelInfoRow;
struct ResolvedSnapDirective;
class QVBoxLayout;

// The virtual-key code of a key the shortcut can end in: A–Z, 0–9 and F1–F12; else 0. A key
// that prints one character (`cap`, what its key cap shows) is read from it, so Shift does not
// turn 1 into "!"; without a cap, from the key event's key.
int snapVirtualKeyFor(int qtKey, const QString& cap = QString());
// The modifier bits of a key event's modifiers: Alt 1, Ctrl 2, Shift 4, Super (Meta) 8.
int snapModifiersFor(Qt::KeyboardModifiers modifiers);

class SnapSettingsDesktop : public QWidget {
    Q_OBJECT
public:
    explicit SnapSettingsDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    ~SnapSettingsDesktop() override;

    bool recording() const { return recording_; }
    // The shortcut row's value as shown.
    QString hotkeyText() const;
    PanelInfoRow* hotkeyRow() const { return hotkeyRow_; }
    // The directive rows in their order.
    QList<QWidget*> directiveRows() const;

    Task<void> openEditor(std::optional<SnapDirective> existing);
    Task<void> confirmDelete(SnapDirective directive);
    void dropRow(int from, int to);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QStringList rowsShownFor(const QList<ResolvedSnapDirective>& rows);
    void render();
    QWidget* buildHotkeyCard();
    QWidget* buildDirectivesCard();
    void startRecording();
    bool recordKey(QKeyEvent* event);
    Task<void> applyHotkey(int modifiers, int key);

    ProviderContainer& scope_;
    bool recording_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    PanelInfoRow* hotkeyRow_ = nullptr;
    QStringList shownRows_;
    std::vector<ProviderSubscription> subs_;
};
