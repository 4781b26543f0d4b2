# cmake --install: the program with its manager folder and bundled remotes beside it (where it looks
# for them), and the systemd user unit quenlor.service that runs it as the background service.
include(GNUInstallDirs)
set(QUENLOR_INSTALL_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/quenlor")
set(QUENLOR_USER_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" CACHE PATH "Where quenlor.service is installed")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenlor.service.in ${CMAKE_BINARY_DIR}/generated/quenlor.service @ONLY)
install(TARGETS Quenlor RUNTIME DESTINATION ${QUENLOR_INSTALL_DIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/Manager/ DESTINATION ${QUENLOR_INSTALL_DIR}/Manager)
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/Remotes/ DESTINATION ${QUENLOR_INSTALL_DIR}/Remotes)
install(FILES ${CMAKE_BINARY_DIR}/generated/quenlor.service DESTINATION ${QUENLOR_USER_UNIT_DIR})
