# Where `cmake --install` puts each part, relative to the prefix:
#   include/oru/                      the public headers
#   bin/blockpage(.exe)               the command
#   lib/blockpage/libblockpage.so     the module on Linux (a plug-in, in a folder of its own); bin/blockpage.dll on Windows
#   share/blockpage/{templates,translations}   the samples
#   lib/cmake/blockpage/, lib/pkgconfig/blockpage.pc   the CMake package and the pkg-config file
include(GNUInstallDirs)

if(WIN32)
  set(BLOCKPAGE_MODULE_FILE_NAME blockpage.dll)
  set(BLOCKPAGE_INSTALL_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(BLOCKPAGE_MODULE_FILE_NAME libblockpage.so)
  set(BLOCKPAGE_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/blockpage)
endif()
set(BLOCKPAGE_INSTALL_SAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/blockpage)
set(BLOCKPAGE_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/blockpage)
set(BLOCKPAGE_INSTALL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The module and the samples as the installed command finds them, relative to its own folder.
file(RELATIVE_PATH BLOCKPAGE_INSTALLED_MODULE_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
  /prefix/${BLOCKPAGE_INSTALL_MODULE_DIR}/${BLOCKPAGE_MODULE_FILE_NAME})
file(RELATIVE_PATH BLOCKPAGE_INSTALLED_SAMPLES_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
  /prefix/${BLOCKPAGE_INSTALL_SAMPLES_DIR})
