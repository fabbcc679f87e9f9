#pragma once
// The model field: a closed view showing the owner's value, opening a floating panel with a
// search field (above 8 models, or when typed models are allowed), a keyboard-driven list and
// a count line. It keeps no model: a pick that differs from the owner's value reaches the
// owner's change handler; closing the panel commits nothing.

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

struct ModelPickerOptions {
    QStringList models;
    // Empty follows the host's default.
    QString value;
    // None makes the field read-only.
    std::function<void(QString)> onChanged;
    bool allowCustom = false;
    // The model the host uses while value is empty.
    std::optional<QString> hostDefault;
    // The list starts with a "host default" row (it commits the empty value) while nothing is typed.
    bool allowHostDefault = false;

    // value when not blank, else the host's default, else empty.
    QString effective() const;
};

// The panel's rows for a query: a typed row first (custom allowed, not an exact model), or the
// host-default row while the query is empty, then the models containing the query,
// case-insensitively, in their order.
struct ModelPickerRow {
    QString value;
    bool typed = false;
    bool hostDefault = false;
    bool operator==(const ModelPickerRow&) const = default;
};
QList<ModelPickerRow> modelPickerRows(const QStringList& models, const QString& query, bool allowCustom,
                                      bool allowHostDefault = false);

class ModelPickerPanel : public QFrame {
    Q_OBJECT
public:
    ModelPickerPanel(const ModelPickerOptions& options, std::function<void(QString)> commit, QWidget* parent);
    bool searchable() const { return search_ != nullptr; }
    QLineEdit* search() const { return search_; }
    QListWidget* list() const { return list_; }
    int cursor() const { return cursor_; }
    QString countText() const;
    void setQuery(const QString& query);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void moveCursor(int delta);
    void commitAt(int row);

    ModelPickerOptions options_;
    std::function<void(QString)> commit_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_;
    QLabel* count_ = nullptr;
    QList<ModelPickerRow> rows_;
    int cursor_ = 0;
};

class ModelPickerField : public QWidget {
    Q_OBJECT
public:
    explicit ModelPickerField(ModelPickerOptions options, QWidget* parent = nullptr);
    void setOptions(ModelPickerOptions options);
    const ModelPickerOptions& options() const { return options_; }
    QString shownText() const;
    // Opens the panel; none when the field is read-only or has nothing to offer.
    ModelPickerPanel* open();
    ModelPickerPanel* panel() const { return panel_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sync();

    ModelPickerOptions options_;
    QLabel* text_;
    QPointer<ModelPickerPanel> panel_;
};
