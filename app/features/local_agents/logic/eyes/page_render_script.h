#pragma once
// The script the mini browser runs in a rendered page for the page reader: it lets lazy pages
// load by scrolling (two passes, 450 ms apart, stopping early when the height holds), then sends
// the page's HTML with script, style, noscript and template texts emptied (the elements stay:
// the verdict reads them), svg and canvas removed, cut to 3,000,000 characters.

#include <QString>

inline constexpr int kPageRenderPasses = 2;
inline constexpr int kPageRenderSettleMs = 450;
inline constexpr int kPageRenderMaxChars = 3'000'000;

// Sends through the engine's host message channel (chrome.webview), else a WebKit handler named
// "halvornEyes", else leaves the text in window.__halvornEyes for a host that polls.
const QString& pageRenderScript();
