#pragma once
// The small views the export and restore pages share: the progress block of a running task,
// the done header, the chip of an archive file, and the two callouts (a blocked archive, media
// past their retention window).

#include <QString>
#include <QWidget>

#include <optional>

class KitProgressBar;
class QLabel;

class ArchiveProgressBlock : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveProgressBlock(QWidget* parent = nullptr);
    // progress none: an indeterminate bar; an empty subtitle hides its line.
    void setTask(std::optional<double> progress, const QString& title, const QString& counts, const QString& subtitle);
    QString title() const;
    QString counts() const;
    // Empty when the line is hidden.
    QString subtitle() const;
    KitProgressBar* bar() const { return bar_; }

private:
    KitProgressBar* bar_;
    QLabel* title_;
    QLabel* counts_;
    QLabel* subtitle_;
};

class ArchiveDoneHeader : public QWidget {
    Q_OBJECT
public:
    ArchiveDoneHeader(const QString& title, const QString& summary, QWidget* parent = nullptr);
    QString title() const;
    QString summary() const;

private:
    QLabel* title_;
    QLabel* summary_ = nullptr;
};

class ArchiveFileChip : public QWidget {
    Q_OBJECT
public:
    ArchiveFileChip(const QString& path, const QString& secondLine = {}, QWidget* parent = nullptr);
    QString name() const;
    QString secondLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* name_;
    QLabel* second_ = nullptr;
};

// An outlined box of a tone with an alert icon, a bold title and a smaller body.
class ArchiveCallout : public QWidget {
    Q_OBJECT
public:
    enum class Tone { caution, danger };
    ArchiveCallout(Tone tone, const QString& title, const QString& body, QWidget* parent = nullptr);
    Tone tone() const { return tone_; }
    QString title() const;
    QString body() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone tone_;
    QLabel* title_;
    QLabel* body_;
};

class ArchiveBlockedNotice : public ArchiveCallout {
    Q_OBJECT
public:
    ArchiveBlockedNotice(const QString& title, const QString& body, QWidget* parent = nullptr)
        : ArchiveCallout(Tone::danger, title, body, parent)
    {
    }
};

class ArchiveMediaExpiredNotice : public ArchiveCallout {
    Q_OBJECT
public:
    explicit ArchiveMediaExpiredNotice(int count, QWidget* parent = nullptr);
};

class QVBoxLayout;
// Swaps a page's content for a fresh one (a column of a padded body and room for a footer) and
// answers the body. The old content goes on the next turn: a tap inside it can be what asked.
QVBoxLayout* replaceArchivePageContent(QWidget* page, QWidget*& content);

// The widget inside a card's padding.
QWidget* archivePadded(QWidget* inner);

// "<done> / <total>".
QString archiveCountsText(int64_t done, int64_t total);
