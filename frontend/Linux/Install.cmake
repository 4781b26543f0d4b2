# cmake --install: the program with its manager folder and bundled remotes beside it (where it looks
# for them) in <prefix>/lib/quenlor, and the systemd user unit quenlor.service in
# <prefix>/lib/systemd/user that runs it as the background service. The unit names the program by
# the prefix given at install time (cmake --install build --prefix P).
set(QUENLOR_UNIT_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/quenlor.service.in)
set(QUENLOR_UNIT_FILE ${CMAKE_BINARY_DIR}/generated/quenlor.service)
install(TARGETS Quenlor RUNTIME DESTINATION lib/quenlor)
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/Manager/ DESTINATION lib/quenlor/Manager)
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/Remotes/ DESTINATION lib/quenlor/Remotes)
install(CODE "set(QUENLOR_INSTALL_DIR \"\${CMAKE_INSTALL_PREFIX}/lib/quenlor\")
configure_file(\"${QUENLOR_UNIT_TEMPLATE}\" \"${QUENLOR_UNIT_FILE}\" @ONLY)")
install(FILES ${QUENLOR_UNIT_FILE} DESTINATION lib/systemd/user)
