#pragma once
// The appearance section: the theme mode, the way in to the chat colours, and the two avatar
// switches. Follows the providers, so a change made elsewhere shows at once.
//
//   new AppearanceSettingsDesktop(scope, [pane](QWidget* page) { pane->push(page); });

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <vector>

class SettingsPageBody;

class AppearanceSettingsDesktop : public QWidget {
    Q_OBJECT
public:
    // pushDetail places a page on the detail pane's navigator, over this one.
    using PushDetail = std::function<void(QWidget* page)>;
    AppearanceSettingsDesktop(ProviderContainer& scope, PushDetail pushDetail, QWidget* parent = nullptr);

private:
    QWidget* build();

    ProviderContainer& scope_;
    PushDetail pushDetail_;
    SettingsPageBody* body_;
    std::vector<ProviderSubscription> subs_;
};
