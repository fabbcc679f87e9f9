#pragma once
// A shown, active window on virtual time with a snack host, for the kit's widget tests.

#include "app/core/shell/app_palette_context.h"
#include "platform/time/virtual_clock.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// A theme scope whose theme a test picks.
class KitThemeScope : public ThemeScope {
public:
    explicit KitThemeScope(const AppTheme& theme = AppTheme::light()) { setTheme(theme); }
    void use(const AppTheme& theme) { setTheme(theme); }
};

class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.resize(800, 600);
        page_ = new QWidget(&window_);
        column_ = new QVBoxLayout(page_);
        auto* outer = new QVBoxLayout(&window_);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(page_);
        SnackHost::install(page_);
        window_.show();
        QApplication::setActiveWindow(&window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    // Puts w on the page and lays it out.
    template <typename W> W* add(W* w)
    {
        column_->addWidget(w);
        w->show();
        QApplication::processEvents();
        return w;
    }
    ModalRoute* top() const { return ModalRoute::topOf(&window_); }

    VirtualClock clock_;
    ScopedClock useClock_{clock_};
    KitThemeScope window_;
    QWidget* page_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};
