// The outcome of a step that can fail with a message for the user. It cannot
// be dropped unseen: a caller that means to stay silent says so with
// std::ignore.
#pragma once

#include <QString>

#include <utility>

namespace velbrin {

class [[nodiscard]] Result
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
