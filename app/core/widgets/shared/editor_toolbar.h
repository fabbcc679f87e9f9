#pragma once
// The formatting toolbar of the Markdown sheet: compact buttons with tooltips above the text
// inside a modal, larger buttons in a scrolling bar under it on a page.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

struct EditorAction {
    QString icon;  // a glyph drawn as the icon
    QString label;
    std::function<void()> onTap; // empty: disabled
    bool separator = false;
};

enum class EditorToolbarVariant { inlineBar, floating };

// "Ctrl", optionally "Shift", and the key, joined with "+".
QString editorShortcutHint(const QString& key, bool shift = false);

class EditorToolbar : public QWidget {
    Q_OBJECT
public:
    EditorToolbar(std::vector<EditorAction> actions, EditorToolbarVariant variant,
                  std::optional<EditorAction> trailing = std::nullopt, QWidget* parent = nullptr);
    EditorToolbarVariant variant() const { return variant_; }
    const std::vector<EditorAction>& actions() const { return actions_; }

private:
    QWidget* button(const EditorAction& action);

    std::vector<EditorAction> actions_;
    EditorToolbarVariant variant_;
};
