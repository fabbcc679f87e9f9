#pragma once
// The device channel's instruction for a coding tool ("SKILL.md"): the text to paste, a copy
// button, and what happens next. Shows the whole text; empty while the channel is not bound.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

class ChannelSetupPage : public QWidget {
    Q_OBJECT
public:
    explicit ChannelSetupPage(ProviderContainer& scope, QWidget* parent = nullptr);
    const QString& instruction() const { return instruction_; }
    void copy() const;

private:
    QString instruction_;
};
