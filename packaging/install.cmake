# The installed form: `cmake --install build --prefix DIR`, and the Debian package
# (scripts/package, which builds with the programs in games/ as Debian places games).
include(GNUInstallDirs)

# The game finds an install's data relative to its own folder, so that any prefix works.
set(BRICKFRONT_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/brickfront)
file(RELATIVE_PATH BRICKFRONT_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${BRICKFRONT_INSTALL_DATADIR})
target_compile_definitions(brickfront_core PRIVATE BRICKFRONT_DATA_FROM_BIN="${BRICKFRONT_DATA_FROM_BIN}")

install(TARGETS brickfront RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET brickfront-server)
  install(TARGETS brickfront-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Data: the hand-made files of assets/ and what tools/assetgen wrote into the run
# folder; never what a game run left there (logs, cache, screenshots).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${BRICKFRONT_INSTALL_DATADIR})
install(DIRECTORY ${BRICKFRONT_RUN_DIR}/png ${BRICKFRONT_RUN_DIR}/kv6 ${BRICKFRONT_RUN_DIR}/wav
  ${BRICKFRONT_RUN_DIR}/fonts DESTINATION ${BRICKFRONT_INSTALL_DATADIR})

# Desktop entry, icons in the hicolor theme's layout, manual page, package documents.
set(BRICKFRONT_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(BRICKFRONT_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
install(FILES ${BRICKFRONT_PACKAGING}/brickfront.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${BRICKFRONT_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

configure_file(${BRICKFRONT_PACKAGING}/brickfront.6.in ${BRICKFRONT_PACKAGING_OUT}/brickfront.6 @ONLY)
configure_file(${BRICKFRONT_PACKAGING}/changelog.in ${BRICKFRONT_PACKAGING_OUT}/changelog @ONLY)
# Manual pages and changelogs are installed compressed, without a time stamp.
foreach(name brickfront.6 changelog)
  add_custom_command(OUTPUT ${BRICKFRONT_PACKAGING_OUT}/${name}.gz
    COMMAND gzip -9nkf ${BRICKFRONT_PACKAGING_OUT}/${name}
    DEPENDS ${BRICKFRONT_PACKAGING_OUT}/${name}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND BRICKFRONT_PACKAGING_GZ ${BRICKFRONT_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${BRICKFRONT_PACKAGING_GZ})
install(FILES ${BRICKFRONT_PACKAGING_OUT}/brickfront.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${BRICKFRONT_PACKAGING_OUT}/changelog.gz ${BRICKFRONT_PACKAGING}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brickfront)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brickfront developers <developers@brickfront.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "team shooter in a destructible world of blocks")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brickfront is a client for a team multiplayer first-person shooter played
in a world of coloured blocks that can be dug, shot, blown up and built.
It finds servers in its server browser, downloads their maps, and draws
the world, the players and their weapons with OpenGL.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries the programs link, found by dpkg-shlibdeps: no -dev packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
