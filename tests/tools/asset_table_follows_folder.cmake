# The asset table follows its page folder on incremental builds: a file
# added, changed or deleted shows in the table on the next build, with no
# configure step by hand. A small project runs the real module and generator.
#
#   cmake -DGENERATOR=<asset_table_gen> -DMODULE=<cmake/AssetTable.cmake>
#         -DWORK=<scratch folder> -DBUILD_GENERATOR=<generator> [-DMAKE_PROGRAM=<tool>]
#         -P asset_table_follows_folder.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
set(source "${WORK}/source")
set(build "${WORK}/build")
set(pages "${source}/pages")
file(WRITE "${source}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(pages NONE)
include(\"${MODULE}\")
asset_table_source(\${CMAKE_BINARY_DIR}/table.cpp FOLDER \${CMAKE_SOURCE_DIR}/pages
  GENERATOR \"${GENERATOR}\" FILL index.html VALUES CONSOLE_URL=https://console.test/)
add_custom_target(table ALL DEPENDS \${CMAKE_BINARY_DIR}/table.cpp)
")
file(WRITE "${pages}/index.html" "<a href=\"@CONSOLE_URL@\">console</a>")
file(WRITE "${pages}/gone.css" "p {}")
file(WRITE "${pages}/img/kept.svg" "<svg/>")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
endfunction()

function(build_pages)
  run(${CMAKE_COMMAND} --build "${build}")
endfunction()

# The generator writes each row as {"<key>", stored_<n>}.
function(expect_keys step)
  file(READ "${build}/table.cpp" table)
  string(REGEX MATCHALL "{\"[^\"]*\", stored_" rows "${table}")
  set(keys)
  foreach(row ${rows})
    string(REGEX REPLACE "^{\"([^\"]*)\".*" "\\1" key "${row}")
    list(APPEND keys ${key})
  endforeach()
  list(SORT keys)
  if(NOT keys STREQUAL ARGN)
    message(FATAL_ERROR "${step}: the table holds [${keys}], the folder [${ARGN}]")
  endif()
endfunction()

set(configure_options -G "${BUILD_GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND configure_options -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(${CMAKE_COMMAND} -S "${source}" -B "${build}" ${configure_options})
build_pages()
expect_keys("first build" /gone.css /img/kept.svg /index.html)

file(REMOVE "${pages}/gone.css")
build_pages()
expect_keys("a file deleted" /img/kept.svg /index.html)

file(WRITE "${pages}/img/new.png" "PNG")
build_pages()
expect_keys("a file added" /img/kept.svg /img/new.png /index.html)

file(READ "${build}/table.cpp" before)
file(WRITE "${pages}/img/kept.svg" "<svg></svg>")
build_pages()
file(READ "${build}/table.cpp" after)
if(before STREQUAL after)
  message(FATAL_ERROR "a file changed: the table stayed as it was")
endif()
