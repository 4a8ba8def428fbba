#pragma once
// How an operation that can fail hands back its outcome: the value, or an Error that says what
// kind of failure it was and, in French, why. The caller turns the kind into its decision and
// the text into what the user or the log reads; nothing is kept aside for a later question.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

enum class ErrorKind {
    Unreachable,  // never reached the other side: DNS, connection, proxy tunnel, TLS handshake
    Unconfirmed,  // the request went out but no answer came: it may have been carried out
    Refused,      // the other side answered and said no
    Invalid,      // an answer or a file that cannot be read as what it should be
    Failed,       // anything else that went wrong here
    Superseded,   // another operation did the same work first: nothing was changed here
};

struct Error {
    ErrorKind kind = ErrorKind::Failed;
    std::string text;
};

template <typename T>
class Result {
  public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    bool has_value() const { return ok(); }

    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }
    // The error's text, "" for a value.
    std::string error_text() const { return ok() ? std::string() : error().text; }
    bool unreachable() const { return !ok() && error().kind == ErrorKind::Unreachable; }

  private:
    std::variant<T, Error> state_;
};

// The outcome of an operation that gives nothing back but may fail.
struct Done {};
using Status = Result<Done>;
