#pragma once
// A page component that builds whatever its builder returns: pages hand it the builder of
// their desktop form.
//
//   return PlatformSelect{[=](QWidget* parent) { return new DesktopWelcomePage(parent); }}.build(parent);

#include <QWidget>

#include <functional>

struct PlatformSelect {
    std::function<QWidget*(QWidget* parent)> builder;

    QWidget* build(QWidget* parent = nullptr) const { return builder(parent); }
};
