#include "app/features/chat/presentation/transcript/transcript_accessible.h"

#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// A painted button inside a row: a code block's copy button or a reaction chip.
class TranscriptRowPartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    enum class Kind { codeCopy, reaction };
    TranscriptRowPartAccessible(TranscriptView* view, QString key, Kind kind, int index, QAccessible::Id parent)
        : view_(view), key_(std::move(key)), kind_(kind), index_(index), parent_(parent)
    {
    }

    const TranscriptRowLayout* layout() const
    {
        const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
        if (!l) return nullptr;
        const int count = kind_ == Kind::codeCopy ? l->codeBlockCount() : l->reactionCount();
        return index_ < count ? l : nullptr;
    }
    bool isValid() const override { return layout() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::accessibleInterface(parent_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text t) const override
    {
        const TranscriptRowLayout* l = layout();
        if (!l) return QString();
        if (kind_ == Kind::codeCopy) return t == QAccessible::Name ? appL10n().chatCopyCode() : QString();
        if (t == QAccessible::Name) return l->reactionText(index_);
        // Who reacted, as the chip's tooltip names them.
        if (t == QAccessible::Description) return l->reactionTooltip(index_);
        return QString();
    }

    QRect rect() const override
    {
        const TranscriptRowLayout* l = layout();
        if (!l) return QRect();
        const QRect row = view_->realisedRowGeometry().value(key_);
        const QRect r = (kind_ == Kind::codeCopy ? l->codeCopyRowRect(index_) : l->reactionRowRect(index_)).translated(row.topLeft());
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const TranscriptRowLayout* l = layout();
        if (!l) {
            s.invalid = true;
            return s;
        }
        s.focusable = false;
        if (kind_ == Kind::reaction) {
            // The own reaction is on; pressing takes it back.
            s.checkable = true;
            s.checked = l->reactionIsMine(index_);
        }
        const QRect row = view_->realisedRowGeometry().value(key_);
        const QRect r = (kind_ == Kind::codeCopy ? l->codeCopyRowRect(index_) : l->reactionRowRect(index_)).translated(row.topLeft());
        if (!view_->viewport()->rect().intersects(r)) s.offscreen = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        if (name != pressAction() || !layout()) return;
        if (kind_ == Kind::codeCopy) view_->pressCodeCopy(key_, index_);
        else view_->pressReaction(key_, index_);
    }

private:
    QPointer<TranscriptView> view_;
    QString key_;
    Kind kind_;
    int index_;
    QAccessible::Id parent_;
};

class TranscriptRowAccessible : public QAccessibleInterface {
public:
    TranscriptRowAccessible(TranscriptView* view, QString key) : view_(view), key_(std::move(key)) {}
    ~TranscriptRowAccessible() override
    {
        for (QAccessible::Id id : std::as_const(parts_))
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }

    const QString& key() const { return key_; }
    bool isValid() const override { return view_ && view_->realisedRowGeometry().contains(key_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_->viewport()) : nullptr; }
    // The code blocks' copy buttons first, then the reaction chips.
    int childCount() const override
    {
        const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
        return l ? l->codeBlockCount() + l->reactionCount() : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
        if (!l || index < 0 || index >= childCount()) return nullptr;
        const bool code = index < l->codeBlockCount();
        const TranscriptRowPartAccessible::Kind kind = code ? TranscriptRowPartAccessible::Kind::codeCopy : TranscriptRowPartAccessible::Kind::reaction;
        const int at = code ? index : index - l->codeBlockCount();
        const int slot = (code ? 0 : 1) | (at << 1);
        if (const auto it = parts_.constFind(slot); it != parts_.constEnd())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) return known;
        auto* part = new TranscriptRowPartAccessible(view_, key_, kind, at, QAccessible::uniqueId(const_cast<TranscriptRowAccessible*>(this)));
        parts_.insert(slot, QAccessible::registerAccessibleInterface(part));
        return part;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = parts_.cbegin(); it != parts_.cend(); ++it) {
            if (QAccessible::accessibleInterface(*it) != child) continue;
            const TranscriptRowLayout* l = view_ ? view_->realisedLayout(key_) : nullptr;
            if (!l) return -1;
            const int at = it.key() >> 1;
            return (it.key() & 1) ? l->codeBlockCount() + at : at;
        }
        return -1;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !view_) return QString();
        const TranscriptRowLayout* layout = view_->realisedLayout(key_);
        if (!layout) return QString();
        QString sender;
        for (const Message& m : view_->rows().messages) {
            if (msgRowKeyId(m) != key_) continue;
            if (layout->kind() == RowKind::message && m.senderId != view_->rows().ownUserId)
                sender = m.senderDisplayName.value_or(QString()).trimmed();
            break;
        }
        return sender.isEmpty() ? layout->plainText() : sender + QStringLiteral(": ") + layout->plainText();
    }

    QRect rect() const override
    {
        if (!view_) return QRect();
        const QRect r = view_->realisedRowGeometry().value(key_);
        return r.isNull() ? QRect() : QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        s.selectable = true;
        if (!view_ || !view_->viewport()->rect().intersects(view_->realisedRowGeometry().value(key_))) s.offscreen = true;
        return s;
    }

private:
    QPointer<TranscriptView> view_;
    QString key_;
    mutable QHash<int, QAccessible::Id> parts_;
};

QAccessibleInterface* transcriptAccessibleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    auto* view = qobject_cast<TranscriptView*>(widget->parentWidget());
    return view && view->viewport() == widget ? new TranscriptListAccessible(widget) : nullptr;
}

} // namespace

TranscriptListAccessible::TranscriptListAccessible(QWidget* viewport) : QAccessibleWidget(viewport, QAccessible::List) {}

TranscriptListAccessible::~TranscriptListAccessible()
{
    for (QAccessible::Id id : std::as_const(rows_))
        if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
}

TranscriptView* TranscriptListAccessible::view() const { return qobject_cast<TranscriptView*>(widget()->parentWidget()); }

QStringList TranscriptListAccessible::realisedKeys() const
{
    QStringList keys;
    TranscriptView* v = view();
    if (!v) return keys;
    auto rows = v->realisedRowsByIndex();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, rect] : rows) {
        const QString key = msgRowKeyId(v->rows().messages.at(index));
        // Rows without anything to read (an empty injected line) are left out.
        if (rect.height() > 0 && v->realisedLayout(key) && !v->realisedLayout(key)->plainText().isEmpty()) keys << key;
    }
    return keys;
}

int TranscriptListAccessible::childCount() const { return static_cast<int>(realisedKeys().size()); }

QAccessibleInterface* TranscriptListAccessible::child(int index) const
{
    const QStringList keys = realisedKeys();
    if (index < 0 || index >= keys.size()) return nullptr;
    const QString& key = keys.at(index);
    if (const auto it = rows_.constFind(key); it != rows_.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) return known;
    auto* row = new TranscriptRowAccessible(view(), key);
    rows_.insert(key, QAccessible::registerAccessibleInterface(row));
    return row;
}

int TranscriptListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* row = dynamic_cast<const TranscriptRowAccessible*>(child);
    return row ? static_cast<int>(realisedKeys().indexOf(row->key())) : -1;
}

QAccessibleInterface* TranscriptListAccessible::childAt(int x, int y) const
{
    for (int i = 0; i < childCount(); ++i)
        if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
}

void installTranscriptAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(transcriptAccessibleFactory);
        return true;
    }();
    (void)installed;
}
