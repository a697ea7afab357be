# asset_table_source(<output.cpp> FOLDER <page-folder> GENERATOR <target-or-path>
#                    [FUNCTION <name>] [FILL <file>...] [VALUES <NAME=value>...])
#
# Runs the asset table generator over the page folder itself (never over a
# copy) into <output.cpp>. Every file is embedded byte for byte; only the
# files named in FILL (paths inside the folder) get their "@NAME@"
# placeholders filled, and only for the names given in VALUES.
#
# The table follows the folder on every build: the folder is globbed again
# before each build, and the list of its files is kept in <output.cpp>.files,
# which changes when a file is added or deleted and so re-runs the generator
# (a removed input alone would not).

function(asset_table_source output)
  cmake_parse_arguments(ARG "" "FOLDER;GENERATOR;FUNCTION" "FILL;VALUES" ${ARGN})
  if(NOT ARG_FOLDER OR NOT ARG_GENERATOR OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "asset_table_source: FOLDER and GENERATOR are required, "
      "unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ARG_FOLDER}/*")
  list(SORT files)

  set(listing_file "${output}.files")
  string(JOIN "\n" listing ${files})
  set(written)
  if(EXISTS "${listing_file}")
    file(READ "${listing_file}" written)
  endif()
  if(NOT EXISTS "${listing_file}" OR NOT written STREQUAL listing)
    file(WRITE "${listing_file}" "${listing}")
  endif()

  set(options)
  if(ARG_FUNCTION)
    list(APPEND options --function ${ARG_FUNCTION})
  endif()
  foreach(name ${ARG_FILL})
    list(APPEND options --fill ${name})
  endforeach()
  foreach(value ${ARG_VALUES})
    list(APPEND options --value ${value})
  endforeach()

  add_custom_command(
    OUTPUT ${output}
    COMMAND ${ARG_GENERATOR} ${ARG_FOLDER} ${output} ${options}
    DEPENDS ${ARG_GENERATOR} ${files} ${listing_file}
    COMMENT "Compressing ${ARG_FOLDER} into ${output}"
    VERBATIM)
endfunction()
