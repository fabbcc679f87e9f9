// The web-view plug-in: EmbeddedWebView on Qt WebEngine. The only library that links the web
// engine for views inside the program's own windows.
#include "platform/widgets/web_view/embedded_web_view.h"

#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

namespace {

// Hands the engine's navigation decisions to a callback, reducing the navigation type to one flag.
class EngineWebPage final : public QWebEnginePage {
public:
    EngineWebPage(QWebEngineProfile* profile, QObject* parent, std::function<bool(const QUrl&, bool)> accept)
        : QWebEnginePage(profile, parent), accept_(std::move(accept))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override
    {
        // With no callback set, every navigation passes. Only an activated link gives true for the
        // flag; a redirect, reload or form submission gives false.
        return !accept_ || accept_(url, type == NavigationTypeLinkClicked);
    }

private:
    std::function<bool(const QUrl&, bool)> accept_;
};

// The engine's view with its own off-the-record profile, which outlives the page.
class EngineWebView final : public QWidget, public EmbeddedWebView {
public:
    EngineWebView(const Setup& setup, QWidget* parent) : QWidget(parent), setup_(setup)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Made without a parent, so that the destructor alone decides when it goes; as a child of
        // this widget it would depend on the order of child deletion.
        profile_ = new QWebEngineProfile();
        view_ = new QWebEngineView(this);
        // The page is a child of view_, so deleting view_ deletes it too. It gets its own copy of
        // the callback.
        auto* page = new EngineWebPage(profile_, view_, setup_.acceptNavigation);
        // Scripts go in before the page is attached and before any load(), so the first document
        // already runs them.
        for (const Script& s : setup_.scripts) {
            QWebEngineScript script;
            script.setName(s.name);
            script.setSourceCode(s.source);
            script.setInjectionPoint(QWebEngineScript::DocumentCreation);
            script.setRunsOnSubFrames(false);
            script.setWorldId(QWebEngineScript::MainWorld);
            page->scripts().insert(script);
        }
        view_->setPage(page);
        layout->addWidget(view_);
        QObject::connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) {
            if (setup_.progress) setup_.progress(percent);
        });
        QObject::connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
            // A cancelled load (a new navigation replacing it) is no failure, nor an HTTP error page.
            if (info.errorCode() == -3 && info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain) return;
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) return;
            if (setup_.failed) setup_.failed(info.errorString());
        });
        // A render process can die long after a page loaded well, which loadingChanged does not
        // report. The failed callback can therefore run more than once for one view.
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, this,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                             if (status == QWebEnginePage::NormalTerminationStatus) return;
                             if (setup_.failed) setup_.failed(QStringLiteral("the render process ended"));
                         });
    }
    // Left to ~QWidget, the child view and its page would be deleted only after this body, with
    // the profile already gone. Deleting view_ here also takes it off the child list, so it is not
    // deleted twice.
    ~EngineWebView() override
    {
        // The page goes before its profile.
        delete view_;
        delete profile_;
    }

    QWidget* widget() override { return this; }
    void load(const QUrl& url) override { view_->load(url); }

private:
    // A copy, because create() passes a pointer to its own parameter, which ends when create()
    // returns, while the signal handlers read the callbacks later.
    Setup setup_;
    QWebEngineProfile* profile_;
    QWebEngineView* view_;
};

} // namespace

// C linkage keeps the exported name unmangled, so that it matches the HALVORN_WEB_VIEW_CREATE
// string the loader looks up.
extern "C" Q_DECL_EXPORT EmbeddedWebView* halvorn_web_view_create(const EmbeddedWebView::Setup* setup, QWidget* parent)
{
    return new EngineWebView(*setup, parent);
}
