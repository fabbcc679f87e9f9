#pragma once
// A non-dismissible progress card over the whole window while a long operation runs, with an
// optional live status line. Each showBlockingLoader is paired with one hideBlockingLoader.
//
//   LoaderMessage status;
//   showBlockingLoader(this, &status);
//   status.set(l10n.forwardingProgress(3, 10));
//   ...
//   hideBlockingLoader(this);

#include <QObject>
#include <QString>
#include <QWidget>

// A status text the caller owns and the loader follows.
class LoaderMessage : public QObject {
    Q_OBJECT
public:
    explicit LoaderMessage(QString value = {}, QObject* parent = nullptr) : QObject(parent), value_(std::move(value)) {}
    const QString& value() const { return value_; }
    void set(QString value)
    {
        if (value == value_) return;
        value_ = std::move(value);
        emit changed();
    }

signals:
    void changed();

private:
    QString value_;
};

void showBlockingLoader(QWidget* context, LoaderMessage* message = nullptr);
// Closes the newest loader of context's window, and only a loader: a route opened above it
// stays, and a loader is never left behind by someone else's route.
void hideBlockingLoader(QWidget* context);
