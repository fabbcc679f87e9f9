#pragma once
// The frame of every signed-out page in the small login window: the product identity and the
// close dot on the first step, a back dot and Esc on later steps, an optional corner control,
// and the legal consent line at the bottom with its two links.
//
//   auto* shell = new LoginWindowShell(page, {.showBack = true, .onBack = [this] { back(); }});

#include "app/core/utils/legal_doc.h"
#include "app/l10n/app_locale.h"

#include <QWidget>

#include <functional>

class QLabel;

struct LoginShellOptions {
    bool showBack = false;
    std::function<void()> onBack;
    QWidget* corner = nullptr; // top-right; the shell takes it
};

class LoginWindowShell : public QWidget {
    Q_OBJECT
public:
    // The largest text scale the consent line follows, so large text never breaks the window.
    static constexpr double kConsentMaxScale = 1.3;

    LoginWindowShell(QWidget* child, LoginShellOptions options, QWidget* parent = nullptr);

    // The scale the consent line is drawn at under the given text scale.
    static double consentScale(double textScale);
    // The document's address for a locale (its language and script).
    static QString legalUrl(LegalDoc doc, const AppLocale& locale);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void openLegal(LegalDoc doc);
    void placeControls();

    LoginShellOptions options_;
    QWidget* dot_;
    QLabel* tagline_ = nullptr;
    QLabel* consent_ = nullptr;
};

// The 14 px window dot: the red close light on the first step, the grey back dot after it.
class LoginWindowDot : public QWidget {
    Q_OBJECT
public:
    LoginWindowDot(bool back, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool back_;
    bool hovered_ = false;
    std::function<void()> onTap_;
};
