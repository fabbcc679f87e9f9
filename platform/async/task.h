#pragma once
// One async vocabulary: every future of the application is a QCoro::Task<T>.
//
//   QCoro::Task<int> answer() { co_return 42; }
//   int v = co_await answer();

#include <QCoro/QCoroTask>

// Beware: QCoro 0.8 moves from an lvalue named in `co_return` (its forwarding return_value
// overload applies std::move). `co_return member_;` empties the member. Return a local, a
// temporary, or an explicit copy: `co_return T(member_);`.

// Beware too: a coroutine lambda reaches its captures through the closure object, so the
// closure must outlive the coroutine. Never write `[&]() -> Task<void> {...}();` where the
// coroutine can suspend; name the lambda first, or pass what it needs as parameters.

// And: GCC 12 can destroy a brace-initialised temporary with a non-trivial destructor inside
// a co_await expression twice, and mishandles a conditional expression inside a co_await.
// Give such awaiters and operands a name first: `Awaiter a{...}; co_await a;`.

template <typename T = void> using Task = QCoro::Task<T>;
