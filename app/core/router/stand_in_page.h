#pragma once
// What a location shows until its feature's page exists: its title, centred.

#include <QWidget>

class StandInPage : public QWidget {
    Q_OBJECT
public:
    explicit StandInPage(const QString& title, QWidget* parent = nullptr);
};
