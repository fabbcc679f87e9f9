#pragma once
// One async vocabulary: every future of the application is a QCoro::Task<T>.
//
//   QCoro::Task<int> answer() { co_return 42; }
//   int v = co_await answer();

#include <QCoro/QCoroTask>

template <typename T = void> using Task = QCoro::Task<T>;
