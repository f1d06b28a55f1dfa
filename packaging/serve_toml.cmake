# Writes the package's serve.toml from serve's option table: every key, the folders set to the copies of the
# samples in /etc/blockpage, the branding file beside them, the store of access requests in the service's state
# folder (StateDirectory=, so an install offers the request form with no further step), the rest commented out
# with its default.
#   cmake -DCOMMAND=blockpage -DOUTPUT=serve.toml -P serve_toml.cmake
execute_process(
  COMMAND ${COMMAND} serve --print-config --templates /etc/blockpage/templates
          --translations /etc/blockpage/translations --branding /etc/blockpage/branding.toml
          --requests-store sqlite:/var/lib/blockpage/requests.db
  OUTPUT_FILE ${OUTPUT}.new
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "blockpage serve --print-config failed: ${result}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
