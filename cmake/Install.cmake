# `cmake --install`: headers, module, command, samples, the CMake package and the pkg-config file (layout in
# InstallLayout.cmake), the documentation; on Linux also the man page of the command and the Debian package through
# CPack, on Windows the zip (`./run package`).
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/module/include/oru DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# A plug-in, not a library to link against: no import library, no executable bit.
install(TARGETS blockpage
  LIBRARY DESTINATION ${BLOCKPAGE_INSTALL_MODULE_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  RUNTIME DESTINATION ${BLOCKPAGE_INSTALL_MODULE_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)

if(TARGET blockpage_cli)
  install(TARGETS blockpage_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/templates ${PROJECT_SOURCE_DIR}/samples/translations
  DESTINATION ${BLOCKPAGE_INSTALL_SAMPLES_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/blockpageConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpageConfig.cmake
  INSTALL_DESTINATION ${BLOCKPAGE_INSTALL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR BLOCKPAGE_INSTALL_MODULE_DIR BLOCKPAGE_INSTALL_SAMPLES_DIR)
# The pointer width is checked: a 32-bit Windows build never satisfies a 64-bit host and the other way round.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpageConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpageConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpageConfigVersion.cmake
  DESTINATION ${BLOCKPAGE_INSTALL_CMAKE_DIR})

# pkg-config: paths relative to the file's own folder, so that an installation may move.
file(RELATIVE_PATH BLOCKPAGE_PC_PREFIX_FROM_PCDIR /prefix/${BLOCKPAGE_INSTALL_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" BLOCKPAGE_PC_PREFIX_FROM_PCDIR "${BLOCKPAGE_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/blockpage.pc.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpage.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpage.pc DESTINATION ${BLOCKPAGE_INSTALL_PKGCONFIG_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documentation an administrator reads on the machine: the README, the guides (docs/) and the examples (the
# peers' configuration snippets, the example host).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)


# The Windows release (`./run package` with the win32-release preset): a zip of this installation under one folder,
# with a short README for Windows at its top.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME blockpage)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME blockpage-${PROJECT_VERSION}-win32)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

if(CMAKE_CROSSCOMPILING OR NOT TARGET blockpage_cli)
  return()
endif()

# The man page, from the command's own help (the top level and each subcommand).
find_program(BLOCKPAGE_HELP2MAN help2man)
find_program(BLOCKPAGE_GZIP gzip)
if(BLOCKPAGE_HELP2MAN AND BLOCKPAGE_GZIP)
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/packaging/blockpage.1.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${BLOCKPAGE_HELP2MAN} -DGZIP=${BLOCKPAGE_GZIP}
            -DCOMMAND=$<TARGET_FILE:blockpage_cli> -DVERSION=${PROJECT_VERSION} -DOUTPUT=${man_page}
            -P ${PROJECT_SOURCE_DIR}/packaging/man_page.cmake
    DEPENDS blockpage_cli ${PROJECT_SOURCE_DIR}/packaging/man_page.cmake ${PROJECT_SOURCE_DIR}/packaging/man_sections.h2m
    COMMENT "Man page of blockpage from its --help")
  add_custom_target(blockpage_man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip not found: no man page for blockpage")
endif()

# serve.toml, from serve's option table; then the service (systemd units, /etc/blockpage), decided at install
# time, when the prefix is known.
set(serve_toml ${CMAKE_CURRENT_BINARY_DIR}/packaging/serve.toml)
add_custom_command(OUTPUT ${serve_toml}
  COMMAND ${CMAKE_COMMAND} -DCOMMAND=$<TARGET_FILE:blockpage_cli> -DOUTPUT=${serve_toml}
          -P ${PROJECT_SOURCE_DIR}/packaging/serve_toml.cmake
  DEPENDS blockpage_cli ${PROJECT_SOURCE_DIR}/packaging/serve_toml.cmake
  COMMENT "serve.toml from serve's option table")
add_custom_target(blockpage_serve_toml ALL DEPENDS ${serve_toml})
install(CODE "set(BLOCKPAGE_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\nset(BLOCKPAGE_SERVE_TOML \"${serve_toml}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/install_service.cmake)

set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${BLOCKPAGE_GZIP} -9nkf ${changelog}
  DEPENDS ${changelog})
add_custom_target(blockpage_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: everything above, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blockpage)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "blockpage developers <blockpage-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "notification pages for a web traffic filter")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The blockpage module composes the HTML page a web traffic filter shows when
one of its features blocks a page, and the placeholder it answers for a
blocked image or movie. The package holds the module, the headers a host
compiles against (with a CMake package and a pkg-config file), the blockpage
command, sample templates and translations, and the block-page server as a
systemd service (blockpage.socket on port 80, configured in
/etc/blockpage/serve.toml).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Every file under /etc is a conffile: serve.toml and the copies of the samples it points at.
file(GLOB_RECURSE etc_samples CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/samples
  ${PROJECT_SOURCE_DIR}/samples/templates/* ${PROJECT_SOURCE_DIR}/samples/translations/*)
list(SORT etc_samples)
set(conffiles "/etc/blockpage/serve.toml\n/etc/blockpage/branding.toml\n/etc/logrotate.d/blockpage\n")
foreach(sample IN LISTS etc_samples)
  string(APPEND conffiles "/etc/blockpage/${sample}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles "${conffiles}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_BINARY_DIR}/packaging/postinst COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/prerm ${CMAKE_CURRENT_BINARY_DIR}/packaging/prerm COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/postrm ${CMAKE_CURRENT_BINARY_DIR}/packaging/postrm COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/postinst ${CMAKE_CURRENT_BINARY_DIR}/packaging/prerm
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
