// The one shape of an expected failure: a value, or the text that says why there is none.
//
//   platform::Result<Bitmap> r = images::decode(bytes);
//   if (!r) { log::warning("picture refused: " + r.error); return; }
//   use(*r);                                         // or r.value->width
//
//   Result<Config> readConfig() {
//     if (broken) return Result<Config>::failure("no 'server' key");
//     return Config{...};                            // a value converts
//   }
//
// Services return a Result where failing is part of the job (bad input, a server that refuses);
// a step that cannot go on throws instead (engine.h). `error` is empty exactly when `value` is
// set, and never carries a secret. Header only, so every folder can use it without a library.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

template <class T>
struct Result {
  std::optional<T> value;
  std::string error;  // empty when value is set

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: a value converts, as a return statement wants
  // {std::nullopt, "why"} or {value, {}}, as brace-initialised returns spell it.
  Result(std::optional<T> v, std::string why) : value(std::move(v)), error(std::move(why)) {}

  static Result failure(std::string why) {
    Result r;
    r.error = why.empty() ? std::string("failed") : std::move(why);
    return r;
  }

  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return ok(); }

  // Through a failed result: throws std::logic_error with the error text (a step that assumed
  // success ends there, engine.h).
  T& operator*() & { return get(); }
  const T& operator*() const& { return get(); }
  T&& operator*() && { return std::move(get()); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  T& get() {
    if (!value) throw std::logic_error("no value: " + error);
    return *value;
  }
  const T& get() const {
    if (!value) throw std::logic_error("no value: " + error);
    return *value;
  }
};

// A result without a value: success, or the error text.
template <>
struct Result<void> {
  std::string error;
  bool failed = false;

  Result() = default;
  static Result failure(std::string why) {
    Result r;
    r.failed = true;
    r.error = why.empty() ? std::string("failed") : std::move(why);
    return r;
  }
  bool ok() const { return !failed; }
  explicit operator bool() const { return ok(); }
};

}  // namespace platform
