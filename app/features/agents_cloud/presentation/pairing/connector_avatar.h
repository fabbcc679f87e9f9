#pragma once
// A connector's 48-unit picture: the brand tile of the two built-in connectors, else the
// upper-cased first character of its agent name in a framed tile.

#include "app/features/agents_cloud/data/connector_dto.h"

#include <QWidget>

class ConnectorAvatar : public QWidget {
    Q_OBJECT
public:
    explicit ConnectorAvatar(AgentConnector connector, int size = 48, QWidget* parent = nullptr);
    // The glyph drawn: the brand's mark or the letter.
    const QString& glyph() const { return glyph_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentConnector connector_;
    int size_;
    QString glyph_;
};

// The first user-perceived character, upper-cased ("é…" -> "É", an emoji whole).
QString connectorAvatarLetter(const QString& name);
