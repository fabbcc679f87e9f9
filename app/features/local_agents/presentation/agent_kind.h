#pragma once
// The marks of the two built-in connectors and the rounded square in which agent and connector
// images are shown. The marks are drawn, not loaded: a claw for openclaw, the letter "N" for
// hermes.
//
//   auto* box = agentKindIconBox(AgentKind::hermes, parent);          // 48 x 48, 12 px corners
//   auto* framed = agentKindIconFrame(new QLabel(...), 56, parent);   // 1 px border, child clipped

#include <QString>
#include <QWidget>

#include <optional>

enum class AgentKind { openclaw, hermes };

// "openclaw-official" and "hermes-official"; none for every other connector id.
std::optional<AgentKind> agentKindOfConnector(const QString& connectorId);

// The kind's mark alone, filling the widget.
class AgentKindArtwork : public QWidget {
public:
    explicit AgentKindArtwork(AgentKind kind, QWidget* parent = nullptr);
    AgentKind kind() const { return kind_; }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentKind kind_;
};

// The artwork in a 48 x 48 box clipped to 12 px corners.
QWidget* agentKindIconBox(AgentKind kind, QWidget* parent = nullptr);

// A square of the given size: 12 px corners, a light surface fill and a 1 px border; the child
// sits 1 px inside, clipped to 11 px corners.
class AgentKindIconFrame : public QWidget {
public:
    AgentKindIconFrame(QWidget* child, int size, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* child_;
};
