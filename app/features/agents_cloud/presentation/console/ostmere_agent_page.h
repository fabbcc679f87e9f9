#pragma once
// An agent's console page of the console site in an embedded web view (the web-view plug-in). The page's script hands
// the session token only to pages of the console domain (halvorn.get_auth / getAuth); it never
// reaches an address, a cookie or a log. A main-frame load error or a render process that ends
// abnormally shows the failure view, whose Retry makes a new web view on the console address.
// Web links leave through the application's link opener.
//
//   pushAsModal(view, new OstmereAgentPage(scope, consoleId, token), {.title = l.agentConsoleTitle()});

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>

class ProviderContainer;
class QVBoxLayout;

class OstmereAgentPage : public QWidget {
    Q_OBJECT
public:
    OstmereAgentPage(ProviderContainer& scope, QString consoleAgentId, QString accessToken, QWidget* parent = nullptr);
    ~OstmereAgentPage() override;

    QUrl consoleUrl() const { return url_; }
    double progress() const { return progress_; }
    bool failed() const { return failed_; }
    // The web view shown now; none while the failure view stands.
    QWidget* webView() const;

    void retry();
    // The guard's recovery: the failure view replaces the web view.
    void recoverFromWebViewCreationFailure();

private:
    void build();
    // False when the web engine cannot be loaded.
    bool buildWebView();
    void setProgress(double progress);
    void fail();

    QUrl url_;
    QString bridgeScript_;
    double progress_ = 0.0;
    bool failed_ = false;
    int64_t guardId_ = 0;
    QVBoxLayout* layout_ = nullptr;
    QWidget* progressLine_ = nullptr;
    QPointer<QWidget> body_;
    QPointer<QWidget> view_;
};
