#pragma once
// The stream of application links raised inside the application; the root widget follows it.

#include <QObject>
#include <QUrl>

// Raised by a tapped message link or a user card.
class InAppDeepLinks : public QObject {
    Q_OBJECT
public:
    void emitLink(const QUrl& url) { emit linkRaised(url); }

signals:
    void linkRaised(const QUrl& url);
};

