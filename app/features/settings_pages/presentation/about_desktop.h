#pragma once
// The about section: the brand, the version chip (a click checks for updates, a right click
// copies the label), the update-check link, links to the legal documents in the interface
// language, the licences, the website and the code-hosting page, and the rights notice.
//
//   new AboutDesktop(aboutPortsFor(...));

#include "app/core/utils/legal_doc.h"
#include "app/l10n/app_locale.h"
#include "platform/async/task.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class UpdateCheckLink;

struct AppPackageInfo {
    QString version;
    QString buildNumber; // empty when unknown
};

struct AboutPorts {
    // The manual update check over the page (its offer or its snacks).
    std::function<Task<void>(QWidget* context)> runUpdateCheck;
    // Answers whether the address could be opened.
    std::function<bool(const QUrl&)> openUrl;
    std::function<Task<AppPackageInfo>()> packageInfo;
    QString websiteUrl;
    QString codeHostUrl;
    QString legalOrigin;
};

// The build's settings: website and code-hosting addresses, the legal documents' origin
// (HALVORN_LEGAL_ORIGIN at run time, else the public site), this build's version, and
// QDesktopServices for links. The update check is the caller's.
AboutPorts defaultAboutPorts(std::function<Task<void>(QWidget*)> runUpdateCheck);

// "v1.2.0 (build 7)", "(build ?)" without a build number; "…" while the version is unknown.
QString aboutVersionLabel(const std::optional<AppPackageInfo>& info);
// The legal document's address for the interface locale: deprecated language codes replaced
// by their preferred ones ("iw" → "he", "in" → "id", "mo" → "ro"), the script passed on.
QString aboutLegalUrl(LegalDoc doc, const AppLocale& locale, const QString& origin);

class AboutVersionChip : public QWidget {
    Q_OBJECT
public:
    AboutVersionChip(std::function<void()> onClick, std::function<void()> onSecondaryClick, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    bool hovered_ = false;
    std::function<void()> onClick_;
    std::function<void()> onSecondaryClick_;
};

class AboutDesktop : public QWidget {
    Q_OBJECT
public:
    explicit AboutDesktop(AboutPorts ports, QWidget* parent = nullptr);
    ~AboutDesktop() override;

    AboutVersionChip* versionChip() const { return chip_; }
    bool checking() const { return checking_; }
    // The version label, none while the version is unknown.
    std::optional<QString> knownVersionLabel() const;

private:
    Task<void> readPackageInfo();
    Task<void> runUpdateCheck();
    void copyVersion();
    void openUrl(QString url);
    void openLegal(LegalDoc doc);
    void openLicenses();

    AboutPorts ports_;
    std::optional<AppPackageInfo> info_;
    bool checking_ = false;
    AboutVersionChip* chip_;
    UpdateCheckLink* link_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
