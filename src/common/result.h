// The outcome of a step that can fail with a message for the user: a value
// of type T on success (nothing for Result<void>), a message otherwise. It
// cannot be dropped unseen: a caller that means to stay silent says so with
// std::ignore.
#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace velbrin {

template <typename T = void> class [[nodiscard]] Result
{
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(QString message) { return Result(std::nullopt, std::move(message)); }

    bool ok() const { return m_value.has_value(); }
    // The value; only on success.
    const T &value() const & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    // The value, or `fallback` on failure.
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    // The message for the error report; empty on success.
    const QString &message() const { return m_message; }

private:
    explicit Result(std::optional<T> value, QString message = {})
        : m_value(std::move(value)), m_message(std::move(message))
    {}

    std::optional<T> m_value;
    QString m_message;
};

template <> class [[nodiscard]] Result<void>
{
public:
    static Result success() { return Result(); }
    static Result failure(QString message) { return Result(std::move(message)); }

    bool ok() const { return m_ok; }
    // The message for the error report; empty on success.
    const QString &message() const { return m_message; }

private:
    Result() = default;
    explicit Result(QString message) : m_ok(false), m_message(std::move(message)) {}

    bool m_ok = true;
    QString m_message;
};

} // namespace velbrin
