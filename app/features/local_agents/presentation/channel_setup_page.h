#pragma once
// The texts that hand the device channel to a coding tool: the "SKILL.md" page that sets up the
// partner skill (or, once the channel is activated, another tool as a separate agent), and the
// add-capability sub-page that makes a tool declare itself as a service. Each shows one
// instruction to paste into the tool; a click on the block copies the whole of it. While the
// channel's files are not ready the block says "Preparing the files…".

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <vector>

class QLabel;

class ChannelSetupPage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { skill, serviceDeclaration };

    explicit ChannelSetupPage(ProviderContainer& scope, Kind kind = Kind::skill, QWidget* parent = nullptr);
    ~ChannelSetupPage() override;
    const QString& instruction() const { return instruction_; }
    // The wording above the block ("Connecting another AI tool? …" or the paste wording).
    QString leadText() const;
    bool pending() const { return instruction_.isEmpty(); }
    void copy() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    ProviderContainer& scope_;
    Kind kind_;
    QString instruction_;
    QLabel* lead_ = nullptr;
    QLabel* block_ = nullptr;
    std::vector<ProviderSubscription> subs_;
};
