#include "Libs/Libraries.h"

namespace Quenlor {

// The serial library has no functions yet; scripts still find it as libs.serial.
int openSerial(lua_State* L) {
    lua_newtable(L);
    return 1;
}

} // namespace Quenlor
