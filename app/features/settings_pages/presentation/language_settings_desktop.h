#pragma once
// The language section: "Follow system" and the six interface languages, each in its own
// language. A tap switches the interface at once and reports the language to the service.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <vector>

class SettingsPageBody;

class LanguageSettingsDesktop : public QWidget {
    Q_OBJECT
public:
    explicit LanguageSettingsDesktop(ProviderContainer& scope, QWidget* parent = nullptr);

private:
    QWidget* build();

    ProviderContainer& scope_;
    SettingsPageBody* body_;
    std::vector<ProviderSubscription> subs_;
};
