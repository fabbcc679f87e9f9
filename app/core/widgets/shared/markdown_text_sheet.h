#pragma once
// The one editor of longer Markdown texts: a highlighted text area, a formatting toolbar,
// Ctrl+B/I/K, a character counter and Save; or the text read-only with a lock note. Inside a
// modal it has no app bar, an inline toolbar above the text and Save in its bottom bar; as a
// page it has an app bar with the title, back and Save, and a floating toolbar at the bottom.
// It never closes itself after saving: the save callback decides.
//
//   auto* sheet = new MarkdownTextSheet({.mode = MarkdownTextMode::edit, .initialText = bio,
//       .title = l10n.bio(), .maxLength = 120, .onSave = [](QString t) { return api.saveBio(t); }});

#include "platform/async/task.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppButton;
class EditorToolbar;
class MarkdownEditor;
class QAbstractButton;
class QLabel;

enum class MarkdownTextMode { edit, viewWithLock };

struct MarkdownTextSheetOptions {
    MarkdownTextMode mode = MarkdownTextMode::edit;
    QString initialText;
    QString title;
    std::optional<int> maxLength;
    QString hint;
    QString lockNote;
    std::function<Task<void>(QString)> onSave;
    // None: decided by whether the sheet sits in a modal route when first shown.
    std::optional<bool> inModal;
    std::function<void()> onBack; // the page's back button
};

class MarkdownTextSheet : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownTextSheet(MarkdownTextSheetOptions options, QWidget* parent = nullptr);
    ~MarkdownTextSheet() override;

    MarkdownEditor* editor() const { return editor_; }
    QLabel* counter() const { return counter_; }
    // The modal's Save button or the page's Save action.
    QAbstractButton* saveControl() const;
    EditorToolbar* toolbar() const { return toolbar_; }
    bool inModal() const { return inModal_; }
    bool dirty() const;
    bool canCommit() const;
    bool saving() const { return saving_; }
    int characterCount() const { return count_; }

    void wrapSelection(const QString& prefix, const QString& suffix);
    void insertLinePrefix(const QString& prefix);
    void insertLink();
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    // Colours come from the theme the sheet sits under, known once it is shown.
    void applyColors();
    void onTextChanged();
    void refreshControls();
    bool editable() const { return options_.mode == MarkdownTextMode::edit; }
    void setText(const QString& text, int caret);
    static Task<void> runSave(QPointer<MarkdownTextSheet> self, std::function<Task<void>(QString)> onSave, QString text);

    MarkdownTextSheetOptions options_;
    bool built_ = false;
    bool inModal_ = false;
    bool saving_ = false;
    int count_ = 0;
    MarkdownEditor* editor_ = nullptr;
    QLabel* counter_ = nullptr;
    AppButton* saveButton_ = nullptr;
    AppButton* saveAction_ = nullptr;
    EditorToolbar* toolbar_ = nullptr;
    QLabel* lockNote_ = nullptr;
    // The last text within the limit, restored when an edit would pass it.
    QString acceptedText_;
    int acceptedCaret_ = 0;
    bool restoring_ = false;
};
