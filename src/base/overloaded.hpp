#pragma once
// One visitor built from several lambdas, for std::visit over a variant:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);

namespace tarnix {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Spelled out for compilers without class template argument deduction for
// aggregates.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tarnix
