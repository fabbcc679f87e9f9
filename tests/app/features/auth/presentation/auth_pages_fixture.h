#pragma once
// The sign-in pages in a real (offscreen) window over the fake service: a scope, the router,
// and helpers to type into the focused field and find what a page shows.

#include "app/core/router/app_router.h"
#include "app/core/widgets/shared/app_snack.h"
#include "tests/app/features/auth/auth_scope_fixture.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>

namespace testsupport {

class AuthPagesFixture : public AuthScopeFixture {
protected:
    ~AuthPagesFixture() override
    {
        window.reset();
        settleRuns();
    }

    AppRouter& router() { return *scope().read(appRouterProvider); }
    // Shows page in a 400 x 560 window, as the login window is.
    template <typename W> W* show(W* page)
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 560);
        page->setParent(window.get());
        page->setGeometry(window->rect());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        processEvents();
        return page;
    }
    void typeInto(QWidget* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    // The visible error snack's text, or empty.
    QString snack() const { return testsupport::shownSnack(*window); }
    size_t requests(const char* method, const char* path) const { return fake.requests(method, QString("/v1") + path).size(); }

    std::unique_ptr<QWidget> window;
};

} // namespace testsupport
