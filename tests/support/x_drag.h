#pragma once
// A drag as another program starts one, for tests on a private X server: a small window of the
// test offers the data (a file manager's uri-list, an editor's text), and xdotool presses on
// it, carries the pointer to the target and releases there, so the drop reaches the target
// through the X server's drag protocol and the widget's own drop handling.
//
//   XDragSource files(QPoint(900, 600));
//   auto mime = std::make_unique<QMimeData>();
//   mime->setUrls({QUrl::fromLocalFile(path)});
//   ASSERT_TRUE(files.dragTo(std::move(mime), composer, composer->rect().center()));

#include <QMimeData>
#include <QPoint>
#include <QWidget>

#include <memory>

class XDragSource : public QWidget {
public:
    explicit XDragSource(QPoint at);
    ~XDragSource() override;

    // Drags the data onto a point of the target (in its own coordinates) and waits until the
    // drag has ended; false when it never started or the pointer program failed.
    bool dragTo(std::unique_ptr<QMimeData> mime, QWidget* target, QPoint at);
    // What the drag ended with (Qt::IgnoreAction when nobody took it).
    Qt::DropAction result() const { return result_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    std::unique_ptr<QMimeData> offered_;
    QPoint pressAt_;
    bool pressed_ = false;
    bool started_ = false;
    bool ended_ = false;
    Qt::DropAction result_ = Qt::IgnoreAction;
};
