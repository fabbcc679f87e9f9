// The rail's sync glyph on virtual time: shown only while an activity is listed, its pace
// following arriving history, its turn eased over 82 % of a cycle, and its fade to done.
#include "app/core/widgets/shared/sync_status_glyph.h"
#include "tests/app/core/widgets/kit_fixture.h"

namespace {

class SyncStatusGlyphTest : public KitTest {
protected:
    void setHistory(HistorySyncStatus status, int pushed)
    {
        history_.status = status;
        history_.pushed = pushed;
        history_.total = 100;
        scope_.invalidate(syncActivitySourcesProvider);
        QApplication::processEvents();
    }

    HistorySyncStateData history_;
    ProviderContainer scope_{{syncActivitySourcesProvider.overrideWith([this](Ref&) {
        SyncActivitySources s;
        s.historySync = [this](Ref&) { return history_; };
        return s;
    })}};
};

TEST(SyncGlyphCycle, PaceAndTurn)
{
    EXPECT_EQ(syncGlyphCycleMs(0), 2400);
    EXPECT_EQ(syncGlyphCycleMs(1), 1400);
    EXPECT_EQ(syncGlyphCycleMs(0.5), 1900);
    EXPECT_EQ(syncGlyphCycleMs(7), 1400) << "clamped";
    EXPECT_DOUBLE_EQ(syncGlyphTurnAt(0), 0);
    EXPECT_DOUBLE_EQ(syncGlyphTurnAt(0.41), 0.5);
    EXPECT_DOUBLE_EQ(syncGlyphTurnAt(0.82), 1);
    EXPECT_DOUBLE_EQ(syncGlyphTurnAt(0.95), 1) << "still for the last 18 %";
}

TEST_F(SyncStatusGlyphTest, ShownWhileListedFasterWhileHistoryArrives)
{
    auto* icon = new DesktopSyncStatusIcon(scope_, {});
    column_->addWidget(icon);
    QApplication::processEvents();
    EXPECT_FALSE(icon->isVisible()) << "nothing listed";
    setHistory(HistorySyncStatus::requested, 0);
    ASSERT_TRUE(icon->isVisible());
    SyncStatusGlyph* glyph = icon->glyph();
    EXPECT_TRUE(glyph->spinning());
    EXPECT_EQ(glyph->cycleMs(), 2400);

    // A new count every half second: the next cycle, and every one after, takes 1.4 s.
    int pushed = 0;
    for (int i = 0; i < 5; ++i) {
        setHistory(HistorySyncStatus::inProgress, pushed += 20);
        EXPECT_DOUBLE_EQ(glyph->tempo(), 1);
        clock_.advance(500);
    }
    EXPECT_TRUE(glyph->spinning());
    EXPECT_EQ(glyph->cycleMs(), 1400) << "the cycle after the first";
    // No new count: 1.6 s later the pace drops, and the next cycle takes 2.4 s.
    clock_.advance(DesktopSyncStatusIcon::kTempoHoldMs - 500 - 1);
    EXPECT_DOUBLE_EQ(glyph->tempo(), 1);
    clock_.advance(1);
    EXPECT_DOUBLE_EQ(glyph->tempo(), 0);
    clock_.advance(1400);
    EXPECT_EQ(glyph->cycleMs(), 2400);
    EXPECT_TRUE(glyph->spinning());

    setHistory(HistorySyncStatus::done, 100);
    EXPECT_EQ(glyph->status(), SyncActivityStatus::done);
    EXPECT_FALSE(glyph->spinning());
    EXPECT_DOUBLE_EQ(glyph->angle(), 0);
    EXPECT_LT(glyph->fade(), 1);
    clock_.advance(SyncStatusGlyph::kFadeMs);
    EXPECT_DOUBLE_EQ(glyph->fade(), 1);
    setHistory(HistorySyncStatus::idle, 0);
    EXPECT_FALSE(icon->isVisible());
}

} // namespace
