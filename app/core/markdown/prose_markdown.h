#pragma once
// Rules of read-only prose written by people and agents: whether a text looks like Markdown,
// the repair of an emphasis marker stranded on its own line, and the prose style sheet.

#include "app/core/markdown/markdown_layout.h"

class AppPalette;

// False below 2 UTF-16 units; else whether a Markdown mark appears anywhere.
bool looksLikeMarkdown(const QString& text);
// Joins a line holding only "**", "__" or "~~" to the line above it (outside fences).
QString normalizeStrandedEmphasis(const QString& text);
// Body-medium with line height 1.6, colours of the palette.
MarkdownStyle proseMarkdownStyleSheet(const AppPalette& palette);
