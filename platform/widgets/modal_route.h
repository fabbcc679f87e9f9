#pragma once
// An in-window modal route: it covers its window with a barrier, holds one centred card,
// keeps the keyboard focus inside itself while it is the top route, answers Esc, and
// completes its result when it closes, handing the focus back to where it was. Dialogs,
// loaders, menus and sheets open as routes.
//
//   ModalRoute* route = ModalRoute::open(context, card, {.barrier = p.barrier()});
//   QVariant v = co_await route->result();   // empty when dismissed

#include "platform/async/completer.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class ModalRoute : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QColor barrier = QColor(0, 0, 0, 0x59);
        // Whether a tap on the barrier dismisses the route.
        bool barrierDismissible = true;
        // Whether the card takes the keyboard focus at once (else the route itself holds it
        // until a child asks for it).
        bool grabFocus = true;
    };

    // Opens the route above every other route of context's window; the route owns content.
    static ModalRoute* open(QWidget* context, QWidget* content, Options options);
    static ModalRoute* open(QWidget* context, QWidget* content) { return open(context, content, Options{}); }

    // The routes of a window, bottom first, and the top one (or none).
    static QList<ModalRoute*> routesOf(const QWidget* window);
    static ModalRoute* topOf(const QWidget* window);

    ~ModalRoute() override;

    QWidget* content() const { return content_; }
    bool isTop() const;
    bool isClosed() const { return closed_; }

    // Closes with a result; the widget goes away on the next turn of the event loop.
    void close(QVariant result = {});
    // A dismiss request (Esc, barrier, back): closes with no result unless the guard refuses.
    void requestDismiss();
    // Asked before a dismiss request closes the route; false keeps it open.
    void setPopGuard(std::function<bool()> guard) { popGuard_ = std::move(guard); }
    // Replaces what Esc does (by default a dismiss request).
    void setEscapeHandler(std::function<void()> handler) { escape_ = std::move(handler); }
    void setBarrierDismissible(bool dismissible) { options_.barrierDismissible = dismissible; }
    // Centres the card again after its size hint changed.
    void relayout();

    // Completes when the route closes (also when its window goes away first).
    Task<QVariant> result() const { return done_.future(); }

signals:
    // At the start of the destructor: helpers watching the route stop touching it.
    void tearingDown();
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ModalRoute(QWidget* window, QWidget* content, Options options);
    void layoutContent();
    void keepFocusInside(QWidget* now);
    void focusFirst();

    QPointer<QWidget> content_;
    // What held the keyboard focus when the route opened; it gets it back on close.
    QPointer<QWidget> opener_;
    Options options_;
    Completer<QVariant> done_;
    std::function<bool()> popGuard_;
    std::function<void()> escape_;
    bool closed_ = false;
    bool pressedOnBarrier_ = false;
    QMetaObject::Connection focusWatch_;
};
