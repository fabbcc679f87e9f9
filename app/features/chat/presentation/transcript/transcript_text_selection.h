#pragma once
// Text selected across the transcript's rows, from one row's text position to another's. It
// keeps its two ends by row key, so rows arriving or being measured do not move it, and tells
// the view's listeners when the selected text changes.

#include <QString>

#include <optional>
#include <utility>

template <typename T>
class QSet;
class TranscriptView;

struct TranscriptTextPoint {
    QString key;
    int offset = 0;
    bool operator==(const TranscriptTextPoint&) const = default;
};

class TranscriptTextSelection {
public:
    // Rows by their index in the view's rows, the low end first.
    struct Bounds {
        qsizetype lo = 0, hi = 0;
        int loOffset = 0, hiOffset = 0;
    };

    explicit TranscriptTextSelection(TranscriptView& view) : v_(view) {}

    bool any() const { return anchor_ || focus_; }
    void setAnchor(std::optional<TranscriptTextPoint> anchor) { anchor_ = std::move(anchor); }
    void setFocus(std::optional<TranscriptTextPoint> focus) { focus_ = std::move(focus); }
    void reset();
    // Ends the selection when either end's row is not among these keys.
    void keepWithin(const QSet<QString>& liveKeys);
    // None when an end's row is gone or both ends meet.
    std::optional<Bounds> bounds() const;
    // [from, to) of row i inside the selection; from >= to when outside it.
    static std::pair<int, int> rangeOf(qsizetype i, const std::optional<Bounds>& bounds);
    // The selected text, rows joined by line breaks.
    QString text() const;
    // Tells the view's listeners when the selected text is not what they were last told.
    void report();

private:
    TranscriptView& v_;
    std::optional<TranscriptTextPoint> anchor_;
    std::optional<TranscriptTextPoint> focus_;
    QString reported_;
};
