// Error values: a message with a chain of causes, printable whole.
//
// Operations of the library return Result<T>; an internal failure (a broken
// invariant, the "panic" of a command) is thrown as InternalFailure and is
// caught at the exported command boundary, never beyond it.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantrell {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, const Error& cause);

  // The outermost message.
  const std::string& message() const { return message_; }
  // The causes, from the nearest to the root.
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error: `outer` becomes the message, the old chain its causes.
  Error context(std::string outer) const;

  // The outermost message only.
  std::string to_string() const { return message_; }
  // The message followed by every cause: "outer: cause: root".
  std::string full() const;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// A failure that must not happen in a correct program or with sound input;
// it unwinds to the nearest boundary (the command entry point).
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ErrTag {
  Error error;
};
inline ErrTag Err(Error e) { return ErrTag{std::move(e)}; }
inline ErrTag Err(std::string message) { return ErrTag{Error(std::move(message))}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ErrTag e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, ErrTag>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  T& operator*() { return checked(); }

  const Error& error() const {
    if (ok()) throw InternalFailure("Result::error() called on a success");
    return std::get<1>(v_);
  }

 private:
  T& checked() {
    if (!ok()) throw InternalFailure("called value() on an error: " + std::get<1>(v_).full());
    return std::get<0>(v_);
  }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(ErrTag e) : err_(std::move(e.error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    if (ok()) throw InternalFailure("Result::error() called on a success");
    return err_;
  }

 private:
  Error err_;
  bool failed_ = false;
};

}  // namespace vantrell
