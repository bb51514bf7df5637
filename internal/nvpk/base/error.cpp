/*
 * Builds errors whose text already includes their causes' text, and keeps the causes linked so
 * that is() finds a kind beneath wrap()'s prefixes.
 */
#include "base/error.hpp"

#include <cstring>

namespace nvpk {

const ErrorKind endOfInput{"end of input"};
const ErrorKind unexpectedEnd{"unexpected end"};

Error::Error(std::string message, const ErrorKind* kind) : message_(std::move(message)), kind_(kind) {}

Error Error::wrap(std::string_view prefix, Error cause) {
    std::string message;
    message.reserve(prefix.size() + cause.message().size());
    message.append(prefix).append(cause.message());
    Error e(std::move(message));
    // Moved from only now, since the message above was copied out of it.
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

bool Error::is(const ErrorKind& k) const noexcept {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        // Kinds match by address, so another ErrorKind with equal text does not.
        if (e->kind_ == &k) return true;
    }
    return false;
}

Error endOfInputError() { return Error("end of input", &endOfInput); }
Error unexpectedEndError() { return Error("unexpected end of input", &unexpectedEnd); }

Error systemError(std::string_view op, std::string_view path, int errnum) {
    std::string message;
    // For example, "open a: No such file or directory" for ENOENT.
    message.append(op).append(" ").append(path).append(": ").append(std::strerror(errnum));
    return Error(std::move(message));
}

}  // namespace nvpk
