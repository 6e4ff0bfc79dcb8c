// Error values: a message, an optional cause and an optional typed detail.
// Wrapping keeps the cause, so callers can ask through every wrapper whether
// a particular error (by identity) or detail (by type) is inside.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

namespace velmar::platform {

class Error {
 public:
  // A new error with its own identity; keep one as a named constant to make a
  // sentinel that callers recognise with Is.
  explicit Error(std::string message)
      : node_(std::make_shared<Node>(Node{std::move(message), nullptr, nullptr, nullptr})) {}

  // A new error carrying a typed detail that As<D>() hands back.
  template <class D>
  static Error WithDetail(std::string message, D detail) {
    Error e(std::move(message));
    auto n = std::make_shared<Node>(*e.node_);
    n->Detail = std::make_shared<D>(std::move(detail));
    n->DetailType = &typeid(D);
    e.node_ = std::move(n);
    return e;
  }

  // "prefix" followed by the cause's message; the cause stays attached.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + cause.Message());
    auto n = std::make_shared<Node>(*e.node_);
    n->Cause = cause.node_;
    e.node_ = std::move(n);
    return e;
  }

  // The same, with a typed detail on the wrapper that As<D>() hands back.
  template <class D>
  static Error Wrap(std::string_view prefix, const Error& cause, D detail) {
    Error e = Wrap(prefix, cause);
    auto n = std::make_shared<Node>(*e.node_);
    n->Detail = std::make_shared<D>(std::move(detail));
    n->DetailType = &typeid(D);
    e.node_ = std::move(n);
    return e;
  }

  const std::string& Message() const { return node_->Message; }

  // True when target itself is this error or any of its causes.
  bool Is(const Error& target) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->Cause.get()) {
      if (n == target.node_.get()) return true;
    }
    return false;
  }

  // The first detail of type D along the chain of causes, or nullptr.
  template <class D>
  const D* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->Cause.get()) {
      if (n->DetailType != nullptr && *n->DetailType == typeid(D)) {
        return static_cast<const D*>(n->Detail.get());
      }
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string Message;
    std::shared_ptr<const Node> Cause;
    std::shared_ptr<const void> Detail;
    const std::type_info* DetailType;
  };
  std::shared_ptr<const Node> node_;
};

// The pointer when it is set; otherwise the process ends, since a caller
// asked a Result for the side it does not hold.
namespace detail {
template <class P>
P* present(P* p) noexcept {
  if (p == nullptr) std::abort();
  return p;
}
}  // namespace detail

// A value or an error, with the member names of std::expected. Ignoring one
// is a compile warning. The accessors never throw: reaching for the side that
// is not there is a programming error and ends the process.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  T& value() & noexcept { return *detail::present(std::get_if<0>(&v_)); }
  const T& value() const& noexcept { return *detail::present(std::get_if<0>(&v_)); }
  T&& value() && noexcept { return std::move(*detail::present(std::get_if<0>(&v_))); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }
  const Error& error() const noexcept { return *detail::present(std::get_if<1>(&v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return !err_; }
  explicit operator bool() const noexcept { return has_value(); }
  const Error& error() const noexcept { return *detail::present(err_ ? &*err_ : nullptr); }

 private:
  std::optional<Error> err_;
};

}  // namespace velmar::platform
