#pragma once
// Null-safe navigation through an atom tree (see Atom.h).

#include <functional>
#include <type_traits>
#include <utility>

namespace vr {

// path(root, &Trak::mdia, &Mdia::mdhd, &Mdhd::timescale) follows the chain
// of child fields (shared_ptr or raw pointer members), then reads the last
// member, which may be a field or a query without arguments. As soon as a
// link is absent the result is value-initialised: no object for an atom, 0
// for a number. It spells the dotted paths "self.mdia.mdhd.timescale" as
// plain, type-checked calls.
template <class P>
auto path(const P& p) {
  return p;
}

template <class P, class M, class... Ms>
auto path(const P& p, M member, Ms... rest) {
  using Next = std::remove_cvref_t<decltype(std::invoke(member, *p))>;
  using Result = decltype(path(std::declval<const Next&>(), rest...));
  if (!p) return Result{};
  return path(std::invoke(member, *p), rest...);
}

}  // namespace vr
