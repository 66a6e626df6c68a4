// A visitor made of lambdas, one per alternative of a std::variant:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, v);
// A variant that gains an alternative then fails to compile until every
// visit handles it.
#pragma once

namespace mlf {

template <typename... Fns>
struct Overloaded : Fns... {
    using Fns::operator()...;
};
// Spelled out for compilers that do not deduce an aggregate's arguments.
template <typename... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

}  // namespace mlf
