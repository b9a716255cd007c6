#pragma once
// One value of a list of kinds, as the events and commands are. std::variant over a hundred
// kinds keeps its alternatives in a recursive union that every file copying, moving or destroying
// one instantiates again, seconds of compile time each; here the kind is a number, the value
// sits in raw storage, and copying, moving, destroying and comparing are tables of plain
// functions that the generated protocol source compiles once for each list.
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace brivana::protocol {

template <typename... T>
struct KindList {};

namespace one_of_detail {

template <typename T, typename... Ts>
constexpr int indexIn() {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (int i = 0; i < int(sizeof...(Ts)); ++i)
    if (same[i]) return i;
  return -1;
}

template <typename T>
T* as(void* storage) {
  return std::launder(static_cast<T*>(storage));
}
template <typename T>
const T* as(const void* storage) {
  return std::launder(static_cast<const T*>(storage));
}

template <typename... T>
struct Layout;
template <typename... T>
struct Layout<KindList<T...>> {
  static constexpr std::size_t kSize = std::max({sizeof(T)...});
  static constexpr std::size_t kAlign = std::max({alignof(T)...});
  template <typename V>
  static constexpr int kIndex = indexIn<V, T...>();
  using First = std::tuple_element_t<0, std::tuple<T...>>;
};

}  // namespace one_of_detail

// Kinds names the list (`Types`) and the four out-of-line operations, which the generated source
// defines with the tables below.
template <typename Kinds>
class OneOf {
  using Layout = one_of_detail::Layout<typename Kinds::Types>;

 public:
  template <typename V>
  static constexpr int kIndexOf = Layout::template kIndex<V>;

  OneOf() : OneOf(typename Layout::First{}) {}
  template <typename T, typename V = std::remove_cvref_t<T>, typename = std::enable_if_t<(kIndexOf<V> >= 0)>>
  OneOf(T&& value) : index_(kIndexOf<V>) {
    ::new (static_cast<void*>(storage_)) V(std::forward<T>(value));
  }
  OneOf(const OneOf& other) : index_(other.index_) { Kinds::copy(index_, storage_, other.storage_); }
  OneOf(OneOf&& other) noexcept : index_(other.index_) { Kinds::move(index_, storage_, other.storage_); }
  OneOf& operator=(const OneOf& other) {
    if (this != &other) *this = OneOf(other);
    return *this;
  }
  OneOf& operator=(OneOf&& other) noexcept {
    if (this == &other) return *this;
    Kinds::destroy(index_, storage_);
    index_ = other.index_;
    Kinds::move(index_, storage_, other.storage_);
    return *this;
  }
  ~OneOf() { Kinds::destroy(index_, storage_); }

  int index() const { return index_; }
  const void* data() const { return storage_; }
  void* data() { return storage_; }
  // Makes the value a default one of the kind at index (a reader then fills it in place).
  void resetTo(int index) {
    Kinds::destroy(index_, storage_);
    Kinds::construct(index, storage_);
    index_ = index;
  }
  template <typename T>
  bool holds() const {
    return index_ == kIndexOf<T>;
  }
  template <typename T>
  T* get_if() {
    return holds<T>() ? one_of_detail::as<T>(storage_) : nullptr;
  }
  template <typename T>
  const T* get_if() const {
    return holds<T>() ? one_of_detail::as<T>(storage_) : nullptr;
  }
  bool operator==(const OneOf& other) const {
    return index_ == other.index_ && Kinds::equal(index_, storage_, other.storage_);
  }

 private:
  int index_;
  alignas(Layout::kAlign) unsigned char storage_[Layout::kSize];
};

template <typename T, typename Kinds>
T* get_if(OneOf<Kinds>* value) {
  return value ? value->template get_if<T>() : nullptr;
}
template <typename T, typename Kinds>
const T* get_if(const OneOf<Kinds>* value) {
  return value ? value->template get_if<T>() : nullptr;
}
template <typename T, typename Kinds>
bool holds_alternative(const OneOf<Kinds>& value) {
  return value.template holds<T>();
}
template <typename T, typename Kinds>
const T& get(const OneOf<Kinds>& value) {
  if (const T* found = value.template get_if<T>()) return *found;
  throw std::logic_error(std::string("not a ") + T::kType);
}

namespace one_of_detail {
template <typename T, typename F, typename R>
R callAs(F& f, const void* value) {
  return f(*as<T>(value));
}
template <typename F, typename First, typename... T>
decltype(auto) visitAs(KindList<First, T...>, F& f, int index, const void* value) {
  using R = decltype(f(std::declval<const First&>()));
  using Call = R (*)(F&, const void*);
  static constexpr Call calls[] = {&callAs<First, F, R>, &callAs<T, F, R>...};
  return calls[index](f, value);
}
}  // namespace one_of_detail

// Calls f with the value as its own kind; every call must return the same type.
template <typename F, typename Kinds>
decltype(auto) visit(F&& f, const OneOf<Kinds>& value) {
  return one_of_detail::visitAs(typename Kinds::Types{}, f, value.index(), value.data());
}

// The tables behind Kinds' operations, for the generated source.
template <typename... T>
void constructAs(KindList<T...>, int index, void* to) {
  using Op = void (*)(void*);
  static constexpr Op ops[] = {[](void* t) { ::new (t) T(); }...};
  ops[index](to);
}
template <typename... T>
void destroyAs(KindList<T...>, int index, void* value) noexcept {
  using Op = void (*)(void*);
  static constexpr Op ops[] = {[](void* v) { one_of_detail::as<T>(v)->~T(); }...};
  ops[index](value);
}
template <typename... T>
void copyAs(KindList<T...>, int index, void* to, const void* from) {
  using Op = void (*)(void*, const void*);
  static constexpr Op ops[] = {[](void* t, const void* f) { ::new (t) T(*one_of_detail::as<T>(f)); }...};
  ops[index](to, from);
}
template <typename... T>
void moveAs(KindList<T...>, int index, void* to, void* from) noexcept {
  using Op = void (*)(void*, void*);
  static constexpr Op ops[] = {[](void* t, void* f) { ::new (t) T(std::move(*one_of_detail::as<T>(f))); }...};
  ops[index](to, from);
}
template <typename... T>
bool equalAs(KindList<T...>, int index, const void* a, const void* b) {
  using Op = bool (*)(const void*, const void*);
  static constexpr Op ops[] = {[](const void* x, const void* y) { return *one_of_detail::as<T>(x) == *one_of_detail::as<T>(y); }...};
  return ops[index](a, b);
}

}  // namespace brivana::protocol
