// Error values: a message and at most one cause. Conditions are told apart
// by the identity of an ErrorKind (its address), never by message text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace nvpk {

// A condition that callers test for through a chain of causes. Each kind is
// one object with static storage; two kinds are equal only if they are the
// same object.
struct ErrorKind {
    std::string_view name;
};

class Error {
public:
    // A plain error: a fixed or formatted text, optionally of a kind.
    explicit Error(std::string message, const ErrorKind* kind = nullptr);

    // A wrapping error: the fixed prefix followed by the cause's message,
    // with the cause kept attached.
    static Error wrap(std::string_view prefix, Error cause);

    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }
    const ErrorKind* kind() const noexcept { return kind_; }

    // True when this error or any error in its chain of causes is of kind k.
    bool is(const ErrorKind& k) const noexcept;

private:
    std::string message_;
    const ErrorKind* kind_ = nullptr;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return fail(Error(std::move(message))); }

// The conditions shared by every stream layer.
extern const ErrorKind endOfInput;     // a clean end: no more data
extern const ErrorKind unexpectedEnd;  // the data stopped inside a unit that needs more

Error endOfInputError();
Error unexpectedEndError();

// A failure of the platform, in its own form: "<op> <path>: <system text>".
// The path is shown as given, unquoted.
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace nvpk
