// The outcome of a step that can fail, and the one shape a failure has where
// it leaves a module: a value of type T on success (nothing for
// Result<void>); otherwise the kind of failure, for the caller to act on, and
// a message in words, for the user or the diagnostics. It cannot be dropped
// unseen: a caller that means to stay silent says so with std::ignore.
#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace velbrin {

// What kind of failure it was, where the caller acts differently on each.
enum class ErrorKind {
    Failed, // the step was tried and did not succeed; the message says why
    NotFound, // nothing is there to use
    InUse, // someone else holds it now; it may come free
    Unusable, // something is there that must not or cannot be used
    NoAnswer, // someone is there but gave no answer in time
    Refused, // someone is there and answered that this user may not ask
};

template <typename T = void> class [[nodiscard]] Result
{
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(QString message) { return failure(ErrorKind::Failed, std::move(message)); }
    static Result failure(ErrorKind kind, QString message)
    {
        Result result(std::nullopt, std::move(message));
        result.m_kind = kind;
        return result;
    }

    bool ok() const { return m_value.has_value(); }
    // The value; only on success.
    const T &value() const & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    // The value, or `fallback` on failure.
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    // The kind of failure; only on failure.
    ErrorKind kind() const { return m_kind; }
    // The message for the error report; empty on success.
    const QString &message() const { return m_message; }

private:
    explicit Result(std::optional<T> value, QString message = {})
        : m_value(std::move(value)), m_message(std::move(message))
    {}

    std::optional<T> m_value;
    ErrorKind m_kind = ErrorKind::Failed;
    QString m_message;
};

template <> class [[nodiscard]] Result<void>
{
public:
    static Result success() { return Result(); }
    static Result failure(QString message) { return failure(ErrorKind::Failed, std::move(message)); }
    static Result failure(ErrorKind kind, QString message) { return Result(kind, std::move(message)); }

    bool ok() const { return m_ok; }
    // The kind of failure; only on failure.
    ErrorKind kind() const { return m_kind; }
    // The message for the error report; empty on success.
    const QString &message() const { return m_message; }

private:
    Result() = default;
    Result(ErrorKind kind, QString message) : m_ok(false), m_kind(kind), m_message(std::move(message)) {}

    bool m_ok = true;
    ErrorKind m_kind = ErrorKind::Failed;
    QString m_message;
};

} // namespace velbrin
