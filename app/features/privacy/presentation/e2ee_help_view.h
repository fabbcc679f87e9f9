#pragma once
// The explainer of end-to-end encryption: two devices joined by a locked link, what it is,
// what it protects and what not, how to tell it works (with the sample bubble), and the small
// print; a centred column at most 440 wide.

#include <QList>
#include <QString>
#include <QWidget>

class EncryptedSampleBubble;

inline constexpr int kE2eeHelpMaxWidth = 440;

// One line of the scope list.
struct E2eeProtectItem {
    bool isProtected = false;
    QString text;
};
// The four lines in order: two protected, two not.
QList<E2eeProtectItem> e2eeProtectItems();

// The check or cross before a scope line, in a box one text line tall.
class E2eeProtectMark : public QWidget {
    Q_OBJECT
public:
    E2eeProtectMark(bool isProtected, int lineHeight, QWidget* parent = nullptr);
    bool isProtected() const { return protected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool protected_;
};

class E2eeHelpView : public QWidget {
    Q_OBJECT
public:
    explicit E2eeHelpView(QWidget* parent = nullptr);
    // The column that holds the content (at most 440 wide).
    QWidget* column() const { return column_; }
    QList<E2eeProtectMark*> marks() const { return marks_; }
    // The text beside each mark, in order.
    QList<QWidget*> markTexts() const { return markTexts_; }
    EncryptedSampleBubble* sampleBubble() const { return sample_; }

private:
    QWidget* column_ = nullptr;
    QList<E2eeProtectMark*> marks_;
    QList<QWidget*> markTexts_;
    EncryptedSampleBubble* sample_ = nullptr;
};

// The explainer on its coloured background, as the sheet's content.
class E2eeHelpDesktop : public QWidget {
    Q_OBJECT
public:
    explicit E2eeHelpDesktop(QWidget* parent = nullptr);
    E2eeHelpView* view() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    E2eeHelpView* view_;
};

// Opens the explainer over context as a sheet titled "About E2E encryption".
void openE2eeHelp(QWidget* context);
