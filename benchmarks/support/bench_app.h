#pragma once
// The application object of the benchmarks that draw: QApplication for widgets, QGuiApplication
// for text layout alone; on the offscreen platform unless QT_QPA_PLATFORM names another.
//
//   benchsupport::BenchApp<QApplication> app("composer_bench");  // for one benchmark
//   benchsupport::keptApp<QApplication>("downloads_bench");       // one to the end of the process

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

namespace benchsupport {

template <typename App> class BenchApp {
public:
    // The name is the program name the application reports (its temporary folders carry it).
    explicit BenchApp(const char* name) : name_(name) {}
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

private:
    static bool offscreenUnlessSet()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    // Qt keeps argc and argv by reference: they live as long as the application.
    [[maybe_unused]] bool platform_ = offscreenUnlessSet();
    int argc_ = 1;
    QByteArray name_;
    char* argv_[2] = {name_.data(), nullptr};
    App app_{argc_, argv_};
};

// One application for the rest of the process (the widgets' statics go down after it otherwise),
// made unless one exists; null when the one made first is of a lesser kind.
template <typename App> App* keptApp(const char* name)
{
    if (!QCoreApplication::instance()) new BenchApp<App>(name);
    return qobject_cast<App*>(QCoreApplication::instance());
}

} // namespace benchsupport
