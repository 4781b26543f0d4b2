/*
 * Tests the remote id rules through two functions. checkId returns false and sets the message only
 * when an id is invalid, and checkIdOrThrow raises the matching Poco exception instead. Cases
 * cover empty ids, blanks including a tab and a multi-byte no-break space, characters outside
 * letters, digits and "- . _", and a byte that is not valid UTF-8.
 */
#include "Remotes/RemoteId.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace Quenlor {
namespace {

struct IdCase {
    std::string id;
    bool valid;
    std::string message;
};

class RemoteIdRules : public ::testing::TestWithParam<IdCase> {};

// message starts as "untouched", so a valid id must leave it unchanged, and an invalid one must
// replace it entirely.
TEST_P(RemoteIdRules, checkId) {
    std::string message = "untouched";
    EXPECT_EQ(checkId(GetParam().id, message), GetParam().valid);
    EXPECT_EQ(message, GetParam().valid ? "untouched" : GetParam().message);
}

const char* const blank = "Exception: id may not contain spaces";
const char* const charset = "Exception: id may only contain alpha-numeric characters and: - . _";

// Letters outside ASCII, as in "Grüße", count as outside the allowed set. Each message keeps the
// prefix of its exception kind.
INSTANTIATE_TEST_SUITE_P(Ids, RemoteIdRules,
                         ::testing::Values(IdCase{"My.Remote_1-a", true, ""},
                                           IdCase{"Kelvary.Basic-Input", true, ""},
                                           IdCase{"", false, "Invalid argument: id cannot be empty"},
                                           IdCase{"My Remote", false, blank},
                                           IdCase{" ", false, blank},
                                           IdCase{"My\tRemote", false, blank},
                                           IdCase{"My\xC2\xA0Remote", false, blank},    // no-break space
                                           IdCase{"My/Remote", false, charset},
                                           IdCase{"My/Remote x", false, blank},        // blanks are checked first
                                           IdCase{"Grüße", false, charset},
                                           IdCase{"bad\xFF", false, charset},           // not UTF-8
                                           IdCase{"a:b", false, charset}));

// An empty id raises InvalidArgumentException. Any other rule only needs to raise some
// Poco::Exception.
TEST(RemoteId, throwingFormUsesTheExceptionKinds) {
    EXPECT_THROW(checkIdOrThrow(""), Poco::InvalidArgumentException);
    EXPECT_THROW(checkIdOrThrow("a b"), Poco::Exception);
    EXPECT_NO_THROW(checkIdOrThrow("a.b"));
}

} // namespace
} // namespace Quenlor
