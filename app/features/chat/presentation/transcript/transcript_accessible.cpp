#include "app/features/chat/presentation/transcript/transcript_accessible.h"

#include "app/features/chat/presentation/transcript/transcript_view.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

class TranscriptRowAccessible : public QAccessibleInterface {
public:
    TranscriptRowAccessible(TranscriptView* view, QString key) : view_(view), key_(std::move(key)) {}

    const QString& key() const { return key_; }
    bool isValid() const override { return view_ && view_->realisedRowGeometry().contains(key_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_->viewport()) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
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
