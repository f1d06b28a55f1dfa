# Installs the service's files (run by `cmake --install`; cmake/Install.cmake sets BLOCKPAGE_SOURCE_DIR and
# BLOCKPAGE_SERVE_TOML, the file made from serve's option table): the systemd units, /etc/logrotate.d/blockpage, and /etc/blockpage with
# serve.toml, the branding file it names (every key commented out) and copies of the sample templates and translations that it points at, for the operator to edit (the
# Debian package marks them as conffiles: edits survive upgrades).
# Only under the prefix /usr (the Debian package, or an installation into /usr): the units name /usr/bin/blockpage
# and systemd looks for them in /lib/systemd/system; any other prefix keeps everything below itself.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Not installing the systemd units and /etc/blockpage: the prefix is not /usr")
  return()
endif()
file(INSTALL ${BLOCKPAGE_SOURCE_DIR}/packaging/blockpage.service ${BLOCKPAGE_SOURCE_DIR}/packaging/blockpage.socket
  ${BLOCKPAGE_SOURCE_DIR}/packaging/blockpage-https.socket
  DESTINATION /lib/systemd/system
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL ${BLOCKPAGE_SERVE_TOML} ${BLOCKPAGE_SOURCE_DIR}/packaging/branding.toml
  ${BLOCKPAGE_SOURCE_DIR}/samples/templates
  ${BLOCKPAGE_SOURCE_DIR}/samples/translations
  DESTINATION /etc/blockpage
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Rotation of the logs under /var/log/blockpage.
file(INSTALL ${BLOCKPAGE_SOURCE_DIR}/packaging/logrotate DESTINATION /etc/logrotate.d
  RENAME blockpage
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
