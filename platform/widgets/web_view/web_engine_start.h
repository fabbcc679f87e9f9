#pragma once
// Readies the process for the web engine, once, right before a web-engine plug-in is loaded:
// the engine shares OpenGL contexts with the widgets, so the global share context is made then,
// not at start (making it loads the GL driver, which the first window does not need).

namespace WebEngineStart {

// Makes the global share context when none exists;
// without OpenGL (the offscreen platform) the engine draws in software and nothing is made.
void prepare();

} // namespace WebEngineStart
