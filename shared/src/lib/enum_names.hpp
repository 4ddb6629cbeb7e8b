#pragma once
// Enums written to JSON as their names: one name table per enum, indexed by the enum's value.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ondac {

// Specialise with `static constexpr std::array<std::string_view, N> names`, in declaration order.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = requires { EnumNames<E>::names; };

template <NamedEnum E>
constexpr std::string_view name_of(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match against the table.
template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace ondac
