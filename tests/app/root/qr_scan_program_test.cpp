// Scanning the QR codes of the demo's "Media tour" in the program as its root wires it, against
// the local service: from the message menu of a picture and from the image viewer's button, each
// code reaches the service's resolver and its reaction shows on the main window.
#include "tests/app/root/program_fixture.h"

#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/media/image_viewer_controller.h"
#include "app/features/chat/presentation/media/image_viewer_window.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QTest>

using namespace testsupport;

namespace {

TEST(QrScanProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("QrScanProgramTest");
}

class QrScanProgramTest : public ProgramFixture {
protected:
    template <typename W> W* visible() const
    {
        for (W* w : window().findChildren<W*>())
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Opens the conversation from the list by a real click on its row.
    TranscriptPane* openChat(const QString& title)
    {
        TranscriptPane* pane = nullptr;
        settleUntil([&] {
            pane = visible<TranscriptPane>();
            if (pane && !pane->view()->rows().messages.isEmpty()) return true;
            auto* column = visible<ChatListColumn>();
            if (!column) return false;
            const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.at(i).title == title) {
                    const QModelIndex index = column->listView()->model()->index(i, 0);
                    column->listView()->scrollTo(index);
                    QTest::mouseClick(column->listView()->viewport(), Qt::LeftButton, {}, column->listView()->visualRect(index).center());
                    break;
                }
            return false;
        });
        return pane;
    }
    // The row key of the message showing the picture, and the picture's index in it.
    static std::optional<std::pair<QString, int>> pictureRow(TranscriptPane* pane, const QString& name)
    {
        for (const Message& m : pane->view()->rows().messages) {
            int index = 0;
            for (const Fragment& f : m.fragments)
                if (const MediaFragment* media = f.as<MediaFragment>()) {
                    if (media->name == name) return std::make_pair(m.id, index);
                    ++index;
                }
        }
        return std::nullopt;
    }
    // The centre of the picture's tile in the viewport, scrolled into view first.
    std::optional<QPoint> tileCentre(TranscriptPane* pane, const QString& name)
    {
        const auto row = pictureRow(pane, name);
        if (!row) return std::nullopt;
        TranscriptView* view = pane->view();
        std::optional<QPoint> centre;
        settleUntil([&] {
            const QHash<QString, QRect> rows = view->realisedRowGeometry();
            const TranscriptRowLayout* layout = view->realisedLayout(row->first);
            if (!rows.contains(row->first) || !layout || !layout->mediaBlock()) {
                view->scrollByPixels(-200);
                return false;
            }
            const QRect box = layout->mediaBlock()->elements().at(row->second).box.translated(0, rows.value(row->first).top());
            if (box.top() < 0) view->scrollByPixels(box.top() - 40);
            else if (box.bottom() > view->viewport()->height()) view->scrollByPixels(box.bottom() - view->viewport()->height() + 40);
            else centre = box.center();
            return centre.has_value();
        });
        return centre;
    }
    // A right click on the tile, then the menu entry with that label.
    bool chooseFromMenu(TranscriptPane* pane, QPoint at, const QString& label)
    {
        QWidget* port = pane->view()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
        QApplication::sendEvent(port, &event);
        settleUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2'000);
        saveScreen("qr-scan-message-menu");
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        for (const ContextMenuItem& item : pane->lastMenuItems())
            if (item.label == label && item.onTap) return item.onTap(), true;
        return false;
    }
    AppDialogFrame* dialogTitled(const QString& title) const
    {
        for (AppDialogFrame* d : window().findChildren<AppDialogFrame*>())
            if (d->isVisible() && d->titleLabel() && d->titleLabel()->text() == title) return d;
        return nullptr;
    }
    bool snackSays(const QString& text) const
    {
        for (AppSnackBar* s : window().findChildren<AppSnackBar*>())
            if (s->message() == text) return true;
        return false;
    }
    bool showsLabel(QWidget* in, const QString& text) const
    {
        for (QLabel* l : in->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return true;
        return false;
    }
};

TEST_F(QrScanProgramTest, TheMessageMenuAndTheViewerScanTheDemosCodes)
{
    startProgram();
    signIn(kDemoPhoneA);
    TranscriptPane* pane = openChat(QStringLiteral("Media tour"));
    ASSERT_NE(pane, nullptr) << "Media tour did not open";

    // The message menu of the help page's code: "Open link?" with the address.
    const std::optional<QPoint> link = tileCentre(pane, QStringLiteral("qr-link.png"));
    ASSERT_TRUE(link) << "no tile for qr-link.png";
    ASSERT_TRUE(chooseFromMenu(pane, *link, QStringLiteral("Scan QR code")));
    AppDialogFrame* ask = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (ask = dialogTitled(QStringLiteral("Open link?"))) != nullptr; }));
    EXPECT_TRUE(showsLabel(ask, QStringLiteral("https://halvorn.app/help")));
    saveScreen("qr-scan-open-link");
    const auto sent = fake.requests("POST", "/v1/qr/resolve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"content", "https://halvorn.app/help"}}));
    QTest::keyClick(ask, Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return dialogTitled(QStringLiteral("Open link?")) == nullptr; }));

    // The sign-in code from the viewer's button: the hint on the main window, nothing more sent.
    const std::optional<QPoint> signInCode = tileCentre(pane, QStringLiteral("qr-sign-in.png"));
    ASSERT_TRUE(signInCode);
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, *signInCode);
    ImageViewerWindow* viewer = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        auto* controller = window().findChild<ImageViewerController*>(QStringLiteral("imageViewerController"));
        viewer = controller ? controller->window() : nullptr;
        return viewer && viewer->isVisible() && viewer->toolbarActions().contains(QStringLiteral("scanQr"));
    })) << "the viewer shows no scan button";
    const qsizetype scanAt = viewer->toolbarActions().indexOf(QStringLiteral("scanQr"));
    QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->toolbarButtonRect(int(scanAt)).center());
    ASSERT_TRUE(settleUntil([&] { return snackSays(QStringLiteral("Scan this code with the Halvorn app on your phone.")); }));
    saveScreen("qr-scan-sign-in-hint");
    EXPECT_EQ(fake.requests("POST", "/v1/qr/resolve").size(), 2u);
    EXPECT_TRUE(fake.requests("POST", "/v1/auth/qr/confirm").empty());
}

} // namespace
