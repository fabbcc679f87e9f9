#pragma once
// A web page shown inside one of the program's own windows, on a private profile that keeps
// nothing on disk. The web engine lives in the web-view plug-in, loaded at the first view made,
// so nothing of it is mapped before a page is opened.
//
//   EmbeddedWebView* view = EmbeddedWebView::create({.scripts = {{"bridge", source}}, .failed = ...}, parent);
//   if (view) { layout->addWidget(view->widget()); view->load(url); }

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

class EmbeddedWebView {
public:
    // Runs in the page's own world at the start of every main-frame document.
    struct Script {
        QString name;
        QString source;
    };
    struct Setup {
        QList<Script> scripts;
        // Whether a navigation loads in the view; `linkClicked` when the user activated a link.
        // Every navigation loads without it.
        std::function<bool(const QUrl& url, bool linkClicked)> acceptNavigation;
        // The load's progress in percent.
        std::function<void(int percent)> progress;
        // The page could not be shown: its main frame failed to load (not a cancelled load, and
        // not an HTTP error page, which shows), or its render process ended abnormally. Runs from
        // inside the engine's signal: the view may not be deleted there.
        std::function<void(const QString& reason)> failed;
    };

    virtual ~EmbeddedWebView() = default;
    // The view's widget, owned by the parent given to create(); deleting it ends the view.
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;

    // A new view under `parent`; null when the plug-in cannot be loaded (logged).
    static EmbeddedWebView* create(Setup setup, QWidget* parent);
};

// The plug-in's one entry point.
#define HALVORN_WEB_VIEW_PLUGIN "halvorn_web_view"
#define HALVORN_WEB_VIEW_CREATE "halvorn_web_view_create"
using EmbeddedWebViewFactory = EmbeddedWebView* (*)(const EmbeddedWebView::Setup* setup, QWidget* parent);
