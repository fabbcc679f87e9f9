#pragma once
// Renders a page in the hidden mini browser for the page reader: its HTML after scripts ran,
// and the address it ended at.

#include "platform/async/task.h"

#include <QString>
#include <QUrl>

#include <variant>

struct RenderSuccess {
    QString html;
    QUrl finalUri;
};
// Why the page could not be rendered, in English for agents and logs.
struct RenderFailed {
    QString detail;
};
struct RenderUnavailable {};
using RenderOutcome = std::variant<RenderSuccess, RenderFailed, RenderUnavailable>;

class PageRenderer {
public:
    virtual ~PageRenderer() = default;
    virtual Task<RenderOutcome> render(QUrl uri) = 0;
};
