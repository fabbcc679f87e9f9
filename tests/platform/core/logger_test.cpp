/*
 * Checks the exact text a Logger prints: one line with tag, level letter and message, then
 * indented lines for an error and a stack when they are given.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

struct LoggerCapturedLines {
    std::vector<std::string> lines;
    PrintHook previous;
    // The hook refers to this object and must not outlive it, so the destructor restores the
    // previous hook.
    LoggerCapturedLines() { previous = setPrintHook([this](const std::string& l) { lines.push_back(l); }); }
    ~LoggerCapturedLines() { setPrintHook(previous); }
};

} // namespace

TEST(Logger, WritesTagLevelMessageErrorAndStackAsSeparateLines)
{
    LoggerCapturedLines out;
    constexpr Logger log{"ws.client"};
    log.w("plain");
    log.e("failed", std::string("boom"), std::string("#0 main"));
    ASSERT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(out.lines[0], "[ws.client] W plain");
    EXPECT_EQ(out.lines[1], "[ws.client] E failed");
    EXPECT_EQ(out.lines[2], "  err: boom");
    EXPECT_EQ(out.lines[3], "  #0 main");
}

TEST(Logger, ExceptionsAndCallbackFormUseTheSameLines)
{
    LoggerCapturedLines out;
    Logger log{"chat"};
    log.w("x", std::runtime_error("bad"));
    // The callback form takes error and stack as optionals; empty ones add no lines, which makes y
    // the third line.
    log.warnCallback()("y", std::nullopt, std::nullopt);
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[1], "  err: bad");
    EXPECT_EQ(out.lines[2], "[chat] W y");
}
