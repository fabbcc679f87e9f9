#pragma once
// The open-source licences: the identity block, then one row per package (the toolkit first)
// with its number of licences; a row opens the package's texts, which fill in entry by entry
// so a long licence never stalls the window.
//
//   co_await pushModalSubPage(this, new OpenSourceLicensesPage(versionLabel), l.aboutOpenSourceLicenses());

#include "app/features/settings_pages/logic/license_index.h"

#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

class OpenSourceLicensesPage : public QWidget {
    Q_OBJECT
public:
    explicit OpenSourceLicensesPage(std::optional<QString> versionLabel, LicenseRegistry registry = readLicenseRegistry,
                                    QWidget* parent = nullptr);
    ~OpenSourceLicensesPage() override;
    bool loaded() const { return loaded_; }
    // The package rows, in order.
    QList<QWidget*> packageRows() const;

private:
    Task<void> load(LicenseRegistry registry);
    void showIndex(const LicenseIndex& index);

    QVBoxLayout* list_;
    QWidget* spinner_ = nullptr;
    bool loaded_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PackageLicensePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIndent = 16;
    static constexpr int kSeparatorSpace = 24;
    // Paragraphs laid out per turn of the event loop: a long notice list fills in parts too.
    static constexpr int kParagraphsPerTurn = 40;

    PackageLicensePage(QString package, QList<LicenseEntry> entries, QWidget* parent = nullptr);
    ~PackageLicensePage() override;
    bool done() const { return done_; }
    // The text shown so far, as plain text.
    QString shownText() const;
    // Separators drawn between entries so far.
    int separators() const { return separators_; }
    int parsedEntries() const { return parsed_; }

private:
    Task<void> fill();
    // One text block of paragraphs; the first block of an entry after the first gets the separator.
    void append(const QList<LicenseParagraph>& paragraphs, bool startsEntry);

    QList<LicenseEntry> entries_;
    class QTextBrowser* text_;
    QWidget* spinner_;
    int parsed_ = 0;
    int separators_ = 0;
    bool done_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
