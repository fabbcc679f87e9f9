#pragma once
// The main window's saved placement: "Left", "Top", "Width", "Height" and "Maximized" in the
// runner's settings group "Window". The rectangle is the window's normal (not maximised)
// geometry in logical pixels.

#include <QRect>
#include <QString>

#include <optional>

struct SavedPlacement {
    QRect rect;
    bool maximized = false;
};

class PlacementStore {
public:
    // The runner's own settings file under the user's configuration folder.
    PlacementStore();
    // A given settings file (tests).
    explicit PlacementStore(QString iniPath);

    // None when any of the four values is missing or not a number.
    std::optional<SavedPlacement> read() const;
    // Written through at once, so a quit that ends the process keeps it.
    void write(const SavedPlacement& placement) const;

private:
    QString path_;
};
