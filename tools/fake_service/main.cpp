// halvorn-fake-service: the tests' fake chat service as a standalone process, so the client can
// be started on a machine without the real service. Prints "origin http://127.0.0.1:PORT" once
// it listens, then serves until terminated.
#include "tests/support/fake_service/fake_chat_service.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::FakeChatService fake;
    std::printf("origin %s\n", qPrintable(fake.origin()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
