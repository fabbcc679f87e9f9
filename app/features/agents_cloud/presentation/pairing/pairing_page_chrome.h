#pragma once
// The bar of a pairing page: a back button and the centred title when the page stands alone;
// inside a desktop sheet no bar, and the page's title goes into the sheet's chrome instead.
//
//   layout->addWidget(new PairingPageChrome(this, title));

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

class PairingPageChrome : public QWidget {
    Q_OBJECT
public:
    // Without onBack the back button closes the innermost page stack's top page.
    PairingPageChrome(QWidget* page, QString title, std::function<void()> onBack = {}, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    // Hides the bar inside a sheet and names the sheet; the page calls it when shown.
    void sync();

private:
    QWidget* page_;
    QString title_;
    QLabel* label_;
};

// Whether the page sits inside a desktop sheet (the pop counts of the hand-off depend on it).
bool pairingPageInSheet(const QWidget* page);
