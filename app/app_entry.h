#pragma once
// The one symbol Halvorn resolves after loading the app library.

#define HALVORN_APP_ENTRY "halvorn_app_entry"
#define HALVORN_APP_ABI 1

extern "C" {
// Returns the ABI version the library was built for; the runner refuses a mismatch.
using HalvornAppEntry = int (*)();
}
