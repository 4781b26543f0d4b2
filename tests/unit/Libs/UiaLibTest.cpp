// The UI-automation library and the COM bridge are Windows services: on this platform uia says so on
// every call and luacom is not defined.

#include "LibFixture.h"

namespace Quenlor::Test {
namespace {

using UiaLib = LibFixture;

TEST_F(UiaLib, saysItIsNotAvailableAndLuacomIsNotDefined) {
    for (const char* name : {"root", "desktop", "focused", "frompoint", "fromhandle", "properties", "property", "name",
                             "firstchild", "lastchild", "nextsibling", "parent", "previoussibling", "find", "findby",
                             "child", "children", "setvalue", "dodefaultaction", "toggle", "rangesetvalue"})
        EXPECT_EQ(eval(std::string("select(2, pcall(libs.uia.") + name + "))"), "Exception: uia is not available on this platform")
            << name;
    EXPECT_EQ(eval("luacom"), "nil");
}

} // namespace
} // namespace Quenlor::Test
