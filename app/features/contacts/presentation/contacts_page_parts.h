#pragma once
// Pieces the contacts pages share: the centred hint of a result area, small secondary text,
// and the header of one person (large avatar, name with the agent badge, bio).
//
//   column->addWidget(new PersonHeader(scope, {.name = name, .agent = agent, .bio = bio}));

#include <QLabel>
#include <QString>
#include <QWidget>

class ProviderContainer;
class QBoxLayout;

// Puts next where current stands in slot; the old widget is hidden at once and deleted later.
void replaceInSlot(QBoxLayout* slot, QWidget*& current, QWidget* next, int stretch = 0);

// Centred text filling the area it is put in.
QLabel* contactsHint(const QString& text, QWidget* parent = nullptr);
// Small text in the secondary colour.
QLabel* contactsSecondaryText(const QString& text, QWidget* parent = nullptr);

// The rows, top to bottom with thin dividers between them, in a frameless scroll area.
QWidget* contactsRowList(const QList<QWidget*>& rows, const QString& objectName, QWidget* parent = nullptr);

struct PersonHeaderFacts {
    QString name;       // shown "Unnamed" when empty; the avatar's initial "?"
    QString avatarUrl;
    bool agent = false;
    QString toneKey;    // usually the user id
    QString bio;        // shown only when not empty
};

class PersonHeader : public QWidget {
    Q_OBJECT
public:
    PersonHeader(ProviderContainer& scope, const PersonHeaderFacts& facts, QWidget* parent = nullptr);
};

// A row's leading part: a 48-px avatar and the name with the agent badge, over an optional line.
QWidget* personRowLead(ProviderContainer& scope, const PersonHeaderFacts& facts, const QString& secondLine,
                       QWidget* parent = nullptr);
