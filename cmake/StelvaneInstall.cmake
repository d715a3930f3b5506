# cmake --install: every destination is relative to the prefix, so --prefix and DESTDIR hold for every file.
#
#   <libdir>/stelvane/    the program's own folder: stelvane, its rights helper stelvane-rights, the web
#                         view module and the manuals in doc/, all of which the program finds beside its
#                         own file (the helper ends up root:stelvane 0750 with the three capabilities)
#   <bindir>/stelvane     a link to the program in that folder
#   <datadir>/stelvane/   what a session reads from its working folder: lang/*.po and pnio.dev; the
#                         technician's own working folder links to them and holds config/ (README)
include(GNUInstallDirs)
set(STELVANE_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/stelvane)
set(STELVANE_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/stelvane)

install(TARGETS stelvane RUNTIME DESTINATION ${STELVANE_INSTALL_PROGRAM_DIR})
# Group-only from the first byte written; the group and the capabilities follow below.
install(TARGETS stelvane-rights RUNTIME DESTINATION ${STELVANE_INSTALL_PROGRAM_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# The window refuses a module that others than its owner could change.
install(TARGETS stelvane_webview LIBRARY DESTINATION ${STELVANE_INSTALL_PROGRAM_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${STELVANE_MANUALS} DESTINATION ${STELVANE_INSTALL_PROGRAM_DIR}/doc)

# The program resolves its own path through the link, so it finds its folder from wherever it is started.
set(programLink ${PROJECT_BINARY_DIR}/install-link/stelvane)
file(RELATIVE_PATH linkTarget ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/stelvane/stelvane)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-link)
file(CREATE_LINK ${linkTarget} ${programLink} SYMBOLIC)
install(FILES ${programLink} DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB translations CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lang/*.po)
install(FILES ${translations} DESTINATION ${STELVANE_INSTALL_DATA_DIR}/lang)
install(FILES ${STELVANE_DEVICE_FILE} DESTINATION ${STELVANE_INSTALL_DATA_DIR})

# The helper's group, mode and capabilities; then how a technician joins and starts it.
install(CODE "
  set(STELVANE_INSTALL_PROGRAM_DIR \"${STELVANE_INSTALL_PROGRAM_DIR}\")
  set(STELVANE_INSTALL_DATA_DIR \"${STELVANE_INSTALL_DATA_DIR}\")
  set(STELVANE_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallRightsHelper.cmake)
