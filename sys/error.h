#pragma once
// Errors as values for the service program and the host's Qt-free code.
//
// An Error carries an English text and, optionally, the operating-system error code it
// came from and the error it wraps. Wrapping builds the new text from the old one (the
// "%w" of a message such as "Firewall error at %s:%d: %w") while keeping the cause, so a
// caller can still ask whether a particular OS code is anywhere in the chain.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace halvex {

class Error {
public:
    explicit Error(std::string message) : _message(std::move(message)) {}
    Error(std::string message, std::uint32_t osCode) : _message(std::move(message)), _osCode(osCode) {}

    // A new error whose text is `message` and whose cause is `cause`.
    static Error wrapping(std::string message, Error cause) {
        Error e(std::move(message));
        e._cause = std::make_shared<Error>(std::move(cause));
        return e;
    }
    // "prefix: <cause text>", keeping the cause.
    static Error prefixed(const std::string& prefix, Error cause) {
        std::string text = prefix + ": " + cause.message();
        return wrapping(std::move(text), std::move(cause));
    }

    const std::string& message() const { return _message; }
    std::optional<std::uint32_t> osCode() const { return _osCode; }
    const Error* cause() const { return _cause.get(); }

    // True when this error or one it wraps carries the OS code.
    bool has(std::uint32_t osCode) const {
        for (const Error* e = this; e; e = e->cause())
            if (e->_osCode == osCode) return true;
        return false;
    }
    // The first OS code in the chain, if any.
    std::optional<std::uint32_t> firstOsCode() const {
        for (const Error* e = this; e; e = e->cause())
            if (e->_osCode) return e->_osCode;
        return std::nullopt;
    }

private:
    std::string _message;
    std::optional<std::uint32_t> _osCode;
    std::shared_ptr<const Error> _cause;
};

// Success or an error; `if (auto err = doThing()) return *err;`
using Status = std::optional<Error>;

// A value or an error.
template <typename T>
class Result {
public:
    Result(T value) : _v(std::move(value)) {}
    Result(Error error) : _v(std::move(error)) {}

    bool ok() const { return _v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(_v); }
    const T& value() const& { return std::get<0>(_v); }
    T&& value() && { return std::get<0>(std::move(_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(_v); }
    Status status() const { return ok() ? Status{} : Status{error()}; }

private:
    std::variant<T, Error> _v;
};

}  // namespace halvex
