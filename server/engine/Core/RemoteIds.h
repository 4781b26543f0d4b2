#pragma once
// The ids of the remotes the server itself treats specially.

namespace Quenlor {

// The client's built-in input remote: it streams pointer moves, so no trace line is written per action.
constexpr const char* CORE_INPUT_REMOTE = "Core.Input";
// The bundled basic input remotes: their ids predate the id rules and are accepted as they are; they
// stream pointer moves too.
constexpr const char* BASIC_INPUT_REMOTE = "Kelvary.Basic Input";
constexpr const char* BASIC_INPUT_MULTITOUCH_REMOTE = "Kelvary.Basic Input Multitouch";

} // namespace Quenlor
