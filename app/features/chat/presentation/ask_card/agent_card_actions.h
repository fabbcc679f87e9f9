#pragma once
// The answer buttons under an agent's card: in one row at the end when they fit, two halves of
// a row on narrow screens, else one per line at full width.
//
//   new AgentCardActions({{allow, send, true, false}, {deny, send2}}, /*desktop*/ true);

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class AppButton;

struct AgentCardAnswer {
    QString label;
    std::function<void()> onTap; // empty: disabled
    bool primary = false;
    bool danger = false;
};

enum class AgentCardActionsLayout { trailingRow, splitRow, stack };

// The layout for the labels' button widths in the available width (negative: unbounded).
AgentCardActionsLayout agentCardActionsLayoutFor(const QList<int>& buttonWidths, int available, bool desktop);

class AgentCardActions : public QWidget {
    Q_OBJECT
public:
    AgentCardActions(QList<AgentCardAnswer> answers, bool desktop, QWidget* parent = nullptr);
    // A label's button width: its one-line width in the medium body style at weight 500, plus 40.
    int buttonWidthOf(const QString& label) const;
    AgentCardActionsLayout currentLayout() const { return layout_; }
    const QList<AppButton*>& buttons() const { return buttons_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AgentCardActionsLayout layoutFor(int width) const;
    void place(int width);

    QList<AgentCardAnswer> answers_;
    bool desktop_;
    QList<AppButton*> buttons_;
    QList<int> widths_;
    AgentCardActionsLayout layout_ = AgentCardActionsLayout::trailingRow;
};
