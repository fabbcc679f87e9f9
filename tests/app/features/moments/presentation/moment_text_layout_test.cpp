// A moment's text on its card keeps its layout: the card measures, places and paints it many
// times while the feed scrolls, and only a new width lays it out again.
#include "app/core/widgets/shared/markdown_prose.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

namespace {

TEST(MomentTextLayoutTest, IsLaidOutOncePerWidthHoweverOftenItIsMeasuredAndPainted)
{
    for (const QString& text : {QStringLiteral("A walk by the river, tea, and the light at six. ").repeated(6),
                                QStringLiteral("**Bold** words and a [link](https://example.org) ").repeated(6)}) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* view = new MarkdownProseView(text);
        column->addWidget(view);
        column->addStretch(1);
        window.resize(420, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const int wide = view->heightForWidth(view->width());
        const int passes = view->layoutPasses();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(view->heightForWidth(view->width()), wide);
            view->repaint();
            window.layout()->activate();
        }
        EXPECT_EQ(view->layoutPasses(), passes) << "measured or painted at the same width, laid out again: " << text.toStdString();

        window.resize(220, 600);
        window.layout()->activate();
        view->repaint();
        EXPECT_GT(view->height(), wide) << "a narrower card wraps the text onto more lines";
        EXPECT_EQ(view->heightForWidth(view->width()), view->height());
    }
}

} // namespace
