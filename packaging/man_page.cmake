# Writes the gzipped man page of the blockpage command from its --help and each subcommand's --help.
#   cmake -DHELP2MAN=... -DGZIP=... -DCOMMAND=... -DVERSION=... -DOUTPUT=page.1.gz -P man_page.cmake
get_filename_component(dir ${OUTPUT} DIRECTORY)
set(include_file ${dir}/blockpage.h2m)
# The subcommands as the top-level help lists them.
execute_process(COMMAND ${COMMAND} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
string(FIND "${top}" "Subcommands:" at)
if(NOT status EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "${COMMAND} --help lists no subcommands")
endif()
string(SUBSTRING "${top}" ${at} -1 listing)
string(REGEX MATCHALL "\n  [a-z][a-z-]*" subcommands "${listing}")
list(TRANSFORM subcommands STRIP)
set(sections "")
foreach(subcommand IN LISTS subcommands)
  execute_process(COMMAND ${COMMAND} ${subcommand} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${COMMAND} ${subcommand} --help failed")
  endif()
  # Roff: a leading dot or quote would start a request; backslashes are escapes.
  string(REPLACE "\\" "\\\\" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND sections ".SS \"blockpage ${subcommand}\"\n.nf\n${help}\n.fi\n")
endforeach()
file(WRITE ${include_file} "[SUBCOMMANDS]\n${sections}")
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
                        "--name=compose notification pages of the blockpage module" --include=${include_file}
                        --output=${page} ${COMMAND}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${COMMAND}")
endif()
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
