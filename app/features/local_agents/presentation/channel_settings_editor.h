#pragma once
// The settings file of one device-channel scope, edited whole: a strip names every line the
// channel did not understand (1-based), and saving a scope the channel no longer runs writes
// nothing and says so instead of reporting it saved.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

class QLabel;
class QVBoxLayout;

class ChannelSettingsEditorPage : public QWidget {
    Q_OBJECT
public:
    ChannelSettingsEditorPage(ProviderContainer& scope, QString channelScope, QWidget* parent = nullptr);
    // The strip's lines as shown.
    QStringList issueLines() const;
    Task<void> save(QString text);

private:
    void showIssues(const QString& text);

    ProviderContainer& scope_;
    QString channelScope_;
    QWidget* strip_;
    QVBoxLayout* stripColumn_;
    QStringList issues_;
};
