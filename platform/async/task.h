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

// And: in a full expression that holds a co_await, GCC 12 (at every optimisation level)
// destroys twice each temporary that is brace-initialised without a constructor (an aggregate
// or designated initialiser such as `{.title = t}`, `Options{a, b}.toJson()`) or is a lambda's
// closure, when its type has a destructor, and the class-type temporary a conditional
// expression yields (`c ? tr("a") : tr("b")`): a QString, a QPointer or a shared_ptr inside is
// freed twice. Temporaries a constructor or a call makes (`QString(x)`, `f(x)`) are sound, and
// so is the same code in a statement without a co_await. Name them first:
// `const Options options{.title = t}; co_await show(options);`, `auto work = [p] {...};
// co_await runOnWorker(std::move(work));`.

// And: GCC 12 loses the frame of a coroutine whose `if` or `switch` condition is an expression
// that co_awaits a temporary (`if (co_await f())`, `if (!co_await f())`, `switch (co_await f())`,
// `if ((co_await f()).n != 1)`, `if (co_await f() > 3)`): when the awaited task suspends, the
// resumed coroutine runs on a dead frame. A condition that declares its variable
// (`if (auto r = co_await f())`), an operand of && or ?:, a loop's condition and a named or
// moved task (`if (!co_await std::move(asking))`) are sound. Name the result first:
// `const bool confirmed = co_await ask(); if (!confirmed) co_return;`.

template <typename T = void> using Task = QCoro::Task<T>;
