/*
 * Checks the build's version strings and version code against fixed expected values.
 */
#include "Server/Version.h"

#include <gtest/gtest.h>

using namespace Quenlor;

TEST(Version, FullVersionJoinsProductAndBuild) {
    EXPECT_EQ(fullVersion(), "3.3.0.876");
    EXPECT_EQ(buildDescription(), "production release 876");
    EXPECT_EQ(VERSION_CODE, 35);
}
