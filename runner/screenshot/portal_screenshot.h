#pragma once
// The screen's picture where the display server gives clients none of its own (Wayland): the
// desktop portal's Screenshot call, answered later by the portal's Response signal with the
// file of the picture.

#include <QImage>
#include <QObject>

#include <functional>

class PortalScreenshot : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(QImage picture)>;

    // One request at a time; `done` runs once, with a null picture when the portal is missing,
    // refuses or gives no readable file. False when no request could be sent (nothing runs).
    bool request(Done done);
    bool pending() const { return static_cast<bool>(done_); }

private:
    void finish(QImage picture);
    Q_SLOT void onResponse(uint response, const QVariantMap& results);

    Done done_;
    QString requestPath_;
};
