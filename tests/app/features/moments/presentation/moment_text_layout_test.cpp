// A moment's text on its card keeps its layout: the card measures, places and paints it many
// times while the feed scrolls, a card is bound to one moment after another, and only a text or
// width not laid out before is laid out again.
#include "app/features/moments/presentation/moment_text_view.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

namespace {

const QString kPlain = QStringLiteral("A walk by the river, tea, and the light at six. ").repeated(6);
const QString kMarkdown = QStringLiteral("**Bold** words and a [link](https://example.org) ").repeated(6);

struct TextWindow {
    explicit TextWindow(std::shared_ptr<MomentTextLayouts> layouts, const QString& text)
    {
        auto* column = new QVBoxLayout(&window);
        view = new MomentTextView(std::move(layouts), text);
        column->addWidget(view);
        column->addStretch(1);
        window.resize(420, 600);
        window.show();
    }
    void settle()
    {
        window.layout()->activate();
        view->repaint();
    }
    QWidget window;
    MomentTextView* view;
};

TEST(MomentTextLayoutTest, IsLaidOutOncePerTextAndWidthHoweverOftenItIsMeasuredPaintedOrBound)
{
    auto layouts = std::make_shared<MomentTextLayouts>();
    TextWindow shown(layouts, kPlain);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    shown.settle();
    const int wide = shown.view->height();
    EXPECT_EQ(shown.view->heightForWidth(shown.view->width()), wide);
    const int made = layouts->layoutsMade();
    EXPECT_EQ(made, 1) << "a new view was laid out at a width it never had before its own";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(shown.view->heightForWidth(shown.view->width()), wide);
        shown.settle();
    }
    EXPECT_EQ(layouts->layoutsMade(), made) << "measured or painted at the same width, laid out again";

    // Bound to another moment and back, as a card kept by the page is: the first text's layout
    // is still there, and a second card at the same width shares both.
    for (const QString& text : {kMarkdown, kPlain, kMarkdown, kPlain}) {
        shown.view->setText(text);
        shown.settle();
    }
    EXPECT_EQ(layouts->layoutsMade(), made + 1);
    TextWindow other(layouts, kPlain);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other.window));
    other.settle();
    EXPECT_EQ(layouts->layoutsMade(), made + 1) << "a card at the same width laid the same text out again";
    EXPECT_EQ(other.view->height(), wide);
    EXPECT_TRUE(shown.view->linkAt(QPointF(4, 4)).isEmpty());

    shown.window.resize(220, 600);
    shown.settle();
    EXPECT_GT(shown.view->height(), wide) << "a narrower card wraps the text onto more lines";
    EXPECT_EQ(shown.view->heightForWidth(shown.view->width()), shown.view->height());
}

// Kept layouts stay within their number however many moments pass: the older half goes.
TEST(MomentTextLayoutTest, KeepsNoMoreLayoutsThanItsCapacity)
{
    MomentTextLayouts layouts(4);
    MarkdownStyle style;
    for (int i = 0; i < 40; ++i) layouts.at(QStringLiteral("moment %1").arg(i), 300, style, QStringLiteral("k"));
    EXPECT_EQ(layouts.layoutsMade(), 40);
    EXPECT_LE(layouts.kept(), 4);
    layouts.at(QStringLiteral("moment 39"), 300, style, QStringLiteral("k"));
    EXPECT_EQ(layouts.layoutsMade(), 40) << "the latest text was let go";
    layouts.at(QStringLiteral("moment 0"), 300, style, QStringLiteral("k"));
    EXPECT_EQ(layouts.layoutsMade(), 41) << "the oldest text was kept";
}

} // namespace
