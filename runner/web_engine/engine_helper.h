#pragma once
// Whether the web engine's helper program is there: without it the engine ends the whole
// process at its start, so nothing of the engine may be made.

bool webEngineHelperPresent();
