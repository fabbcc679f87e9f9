#pragma once
// Removes what earlier versions left behind at start-up: their cache folders in the shared
// temporary folder (named by HALVORN_ORIG_TMP while TMP points at the private one) and the
// browser engine's data folder beside the executable. Nothing here fails outward; every step
// ends in a log line.

#include <QString>

// Sweeps HALVORN_ORIG_TMP when it is set, not empty and not the folder TMP names.
void sweepLegacyWindowsTemp();
// Removes the folders "libCachedImageData", "open_files" and "group_avatars_…" directly inside
// `folder`, only those the current user owns; links are neither followed nor removed.
void sweepLegacyCacheDirsAt(const QString& folder);
// Removes the "paste-<ms>.<ext>" pictures earlier versions wrote straight into `folder`, only
// this user's; links are left.
void sweepLegacyPastedPicturesAt(const QString& folder);
// The executable's path + ".WebView2".
void sweepLegacyWebView2UserData();
// Removes `folder` when it holds the engine's "EBWebView" marker or is empty.
void sweepWebView2UserDataAt(const QString& folder);
// The sweeps (the pasted pictures in the temporary folder among them), on the event loop's next
// turn, so the first window is not held up by them.
void scheduleLegacyTempSweeps();
