#pragma once
// Who holds the X clipboard (the CLIPBOARD selection), as the X server answers: the toolkit's
// own answer stays yes after the server refused its claim (a claim older than another
// program's), so a copy that never arrived would pass for done.

#include <optional>

// Whether a window of this program owns the selection; none when the program is not on X.
std::optional<bool> x11ClipboardIsOurs();
