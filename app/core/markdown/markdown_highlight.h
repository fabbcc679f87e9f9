#pragma once
// The Markdown editor's highlighting: each line is classified as a heading, quote or list
// item and bold, inline code and links are marked inside it, syntax characters muted. Not a
// parser: nothing nests and nothing spans lines. The runs always add up to the text, so caret
// positions map one to one.
//
//   for (const MdHighlightRun& run : markdownHighlightRuns(line, palette)) ... run.text, run.style

#include <QColor>
#include <QString>

#include <vector>

class AppPalette;

struct MdHighlightStyle {
    int weight = 400;
    bool italic = false;
    bool monospace = false;
    QColor foreground;
    QColor background; // invalid: none

    bool operator==(const MdHighlightStyle&) const = default;
};

enum class MdHighlightRole { base, marker, heading, quote, bold, code, linkLabel };

struct MdHighlightRun {
    QString text;
    MdHighlightRole role;
    MdHighlightStyle style;
};

// Lines split at "\n", each "\n" its own base run; an empty text gives no runs.
std::vector<MdHighlightRun> markdownHighlightRuns(const QString& text, const AppPalette& palette);
// The runs of one line (no "\n" inside).
std::vector<MdHighlightRun> markdownHighlightLine(const QString& line, const AppPalette& palette);
