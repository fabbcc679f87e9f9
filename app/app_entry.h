#pragma once
// The boundary between Halvorn and the app library: one C symbol that Halvorn resolves after
// loading the library and calls once, on the UI thread, after its main window exists.

class BinaryMessenger;
class QWidget;

#define HALVORN_APP_ENTRY "halvorn_app_entry"
#define HALVORN_APP_ABI 2

extern "C" {

// What Halvorn hands the app; everything lives as long as the process.
struct HalvornHost {
    int abi;                     // HALVORN_APP_ABI of the runner
    BinaryMessenger* messenger;  // the app's end of the native channels
    QWidget* content;            // the main window's content widget, for the app to fill
    const char* serviceOrigin;   // UTF-8; empty when neither the build nor the environment set one
    int argc;                    // the arguments for the app (UTF-8), less --hidden and --silent
    const char* const* argv;
};

// What the app hands back.
struct HalvornApp {
    // Runs the app's exit steps and then calls done(context) once. Halvorn waits a bounded time.
    void (*exitRequested)(void (*done)(void* context), void* context);
};

// Starts the app; returns HALVORN_APP_ABI, or 0 when the app cannot start.
using HalvornAppEntry = int (*)(const HalvornHost* host, HalvornApp* app);
}

#ifdef __cplusplus
#include <QString>
// Inside the app library: the service origin Halvorn handed over at start (empty when none).
QString halvornServiceOrigin();
#endif
