// A long transcript in a real window, under a pill, a round button and a strip along its left
// edge that stay put over it (as the room's floating cues and the list's resize strip do), with
// a text selection across rows and a tinted row.
// Arguments pick the background ("plain" or "picture") and whether selection mode's checks show
// ("checks"). Prints "[scroll-host] ready X Y" (a point over the rows, in window coordinates)
// once painted, "[scroll-host] scrolled N" each time the view moved (N counts the moves), and
// for each line "compare" on standard input what the screen shows of the viewport against a
// fresh paint of the whole of it at the same place:
// "[scroll-host] compared DIFF PAINTED FULL", DIFF the first viewport row whose pixels differ
// (-1 when none does), PAINTED how many of the viewport's rows all the view painted since the
// last compare would fill and FULL the viewport's height.
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <unistd.h>

namespace {

Message hostRow(int n)
{
    Message m;
    m.id = QString("m%1").arg(n, 4, 10, QChar('0'));
    m.chatId = "scroll";
    m.senderId = n % 3 == 0 ? "me" : "ben";
    m.senderDisplayName = n % 3 == 0 ? QString("Ada") : QString("Ben");
    m.emittedAt = 1'765'000'000'000 + qint64(n) * 97'000;
    QString text = QString("Message %1: the harbour at dawn, the boats going out one by one").arg(n);
    if (n % 4 == 1) text += QString("\nand a second line for %1, longer than the first so it wraps across the bubble's width").arg(n);
    if (n % 9 == 0) text = QString("**Row %1** with `inline code` and a [link](https://example.org/%1)").arg(n);
    if (n % 13 == 0) text = QString("Code of %1:\n```\nfor (int i = 0; i < %1; ++i)\n    step(i);\n```").arg(n);
    m.fragments = {TextFragment{text}};
    return m;
}

// A picture that shows where it is moved: bands across and down.
QImage hostWallpaper()
{
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, QColor("#D9E7F2"));
    g.setColorAt(1, QColor("#F2DDC4"));
    p.fillRect(image.rect(), g);
    for (int y = 0; y < 300; y += 12) p.fillRect(0, y, 400, 3, QColor(255, 255, 255, 90));
    return image;
}

void say(const QByteArray& line)
{
    std::fputs(("[scroll-host] " + line + "\n").constData(), stdout);
    std::fflush(stdout);
}

class HostWindow : public ThemeScope {
public:
    HostWindow() { setTheme(AppTheme::light()); }
};

// What the view painted since it was last asked; the first paint calls firstPaint once the
// loop turns again (the frame has gone out by then).
class PaintWatch : public QObject {
public:
    QRegion painted;
    std::function<void()> firstPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            if (firstPaint) QMetaObject::invokeMethod(this, std::exchange(firstPaint, {}), Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    HostWindow window;
    window.setWindowTitle("Scroll tour");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TranscriptView(&window);
    layout->addWidget(view);
    window.resize(720, 620);

    const QImage wallpaper = hostWallpaper();
    if (args.contains("picture")) {
        view->setBackdropPainter([&wallpaper](QPainter& painter, const QRect& area) { painter.drawImage(QRectF(area), wallpaper); },
                                 [] { return true; });
    }

    // Overlays over the rows, siblings of the view as in the room.
    auto* pill = new QPushButton(&window);
    pill->setStyleSheet("QPushButton { background: rgba(40, 40, 40, 150); color: white; border-radius: 11px; padding: 2px 12px; }");
    pill->setGeometry(300, 12, 120, 24);
    auto* jump = new QPushButton(QStringLiteral("↓"), &window);
    jump->setStyleSheet("QPushButton { background: white; border: 1px solid #999; border-radius: 18px; }");
    jump->setGeometry(640, 540, 36, 36);
    // A drag strip along the left edge, as the list's resize handle lies over the room.
    auto* strip = new QWidget(&window);
    strip->setStyleSheet("background: rgba(0, 90, 200, 60);");
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setGeometry(0, 0, 4, 620);

    QList<Message> messages;
    for (int n = 0; n < 400; ++n) messages << hostRow(n);
    TranscriptRows rows;
    rows.messages = messages;
    rows.splitIndex = messages.size();
    rows.ownUserId = "me";
    view->setRows(rows);
    view->selectText({"m0389", 8}, {"m0396", 20});
    view->setHighlightedRow("m0393");
    if (args.contains("checks")) view->setSelection(true, {"m0391", "m0394"});

    int moves = 0;
    QObject::connect(view, &TranscriptView::scrolled, &window, [&] {
        // The pill follows what is read, as the date pill does.
        const auto shown = view->realisedRowsByIndex();
        for (const auto& [index, rect] : shown)
            if (rect.bottom() >= 0) {
                pill->setText(QString("Row %1").arg(index));
                break;
            }
    });
    QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, &window, [&] { say("scrolled " + QByteArray::number(++moves)); });

    PaintWatch watch;
    view->viewport()->installEventFilter(&watch);

    // The viewport as the X server has it, read on this connection: after every request sent before.
    const auto onScreen = [&] {
        const QRect r(view->viewport()->mapTo(&window, QPoint()), view->viewport()->size());
        return window.screen()->grabWindow(window.winId(), r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        while (pending.contains('\n')) {
            const QByteArray line = pending.left(pending.indexOf('\n'));
            pending.remove(0, line.size() + 1);
            if (line != "compare") continue;
            QApplication::sendPostedEvents(); // a paint still due goes out first
            const QImage moved = onScreen();
            qint64 area = 0;
            for (const QRect& r : watch.painted) area += qint64(r.width()) * r.height();
            const int painted = static_cast<int>((area + moved.width() - 1) / std::max(1, moved.width()));
            view->viewport()->repaint();
            watch.painted = QRegion();
            const QImage fresh = onScreen();
            int diff = moved.size() == fresh.size() ? -1 : 0;
            for (int y = 0; diff < 0 && y < fresh.height(); ++y)
                if (std::memcmp(moved.constScanLine(y), fresh.constScanLine(y), fresh.bytesPerLine()) != 0) diff = y;
            say("compared " + QByteArray::number(diff) + " " + QByteArray::number(painted) + " " + QByteArray::number(fresh.height()));
        }
    });

    watch.firstPaint = [&] {
        watch.painted = QRegion();
        const QPoint over = view->viewport()->mapTo(&window, QPoint(view->viewport()->width() / 3, view->viewport()->height() / 2));
        say("ready " + QByteArray::number(over.x()) + " " + QByteArray::number(over.y()));
    };
    window.show();
    return app.exec();
}
