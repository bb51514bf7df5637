/*
 * Checks how errors chain: wrapping joins the messages, keeps the inner error as the cause, and
 * lets is() find a kind at any depth tested here. Kinds are compared as objects, so these tests
 * also pin down that equal text or an equal name is no match.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace nvpk {
namespace {

const ErrorKind testKind{"test kind"};

TEST(Error, WrapPrefixesTheMessageAndKeepsTheCause) {
    const Error wrapped = Error::wrap("open gzip: ", Error("bad header", &testKind));
    EXPECT_EQ(wrapped.message(), "open gzip: bad header");
    // The wrapper has no kind of its own; only its cause carries testKind.
    EXPECT_EQ(wrapped.kind(), nullptr);
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), "bad header");
    EXPECT_EQ(wrapped.cause()->kind(), &testKind);
    EXPECT_EQ(wrapped.cause()->cause(), nullptr);
}

TEST(Error, KindIsFoundThroughTwoWraps) {
    const Error chain = Error::wrap("read archive: ", Error::wrap("read header: ", unexpectedEndError()));
    EXPECT_EQ(chain.message(), "read archive: read header: unexpected end of input");
    // The kind sits two causes down, so is() has to follow the chain and not just look at the
    // outermost error.
    EXPECT_TRUE(chain.is(unexpectedEnd));
    EXPECT_FALSE(chain.is(endOfInput));
    EXPECT_FALSE(chain.is(testKind));
}

TEST(Error, KindIsIdentityNotText) {
    // Same message, no kind: not the condition.
    EXPECT_FALSE(Error("end of input").is(endOfInput));
    // Copying only the message drops the kind, and wrapping does not bring it back.
    EXPECT_FALSE(Error::wrap("x: ", Error(endOfInputError().message())).is(endOfInput));
    // Same name, another object: not the condition either.
    const ErrorKind lookalike{endOfInput.name};
    EXPECT_FALSE(Error("end of input", &lookalike).is(endOfInput));
    EXPECT_TRUE(endOfInputError().is(endOfInput));
}

TEST(Error, FailCarriesTheErrorInResult) {
    const Result<int> r = fail("plain failure");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "plain failure");
    EXPECT_EQ(r.error().cause(), nullptr);
}

}  // namespace
}  // namespace nvpk
