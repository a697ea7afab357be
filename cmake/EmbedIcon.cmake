# embed_icon_resource(<target> <ico-file> <id>)
#
# Compiles an icon file into an executable as icon group <id> (1 to 65535),
# found at run time by ws::find_icon_group_resource(<id>) from ws_icon. The
# bytes are turned into a C++ source at build time, so editing the icon file
# rebuilds only that source. An executable that embeds nothing has no groups.
#
# The same file is the generator: run with cmake -P and ICO, OUT and ID set.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${ICO}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  # An icon file starts with reserved 0, type 1 and a count of images.
  if(hex_length LESS 12)
    message(FATAL_ERROR "${ICO} is not an icon file")
  endif()
  string(SUBSTRING "${hex}" 0 8 magic)
  string(SUBSTRING "${hex}" 8 4 count)
  if(NOT magic STREQUAL "00000100" OR count STREQUAL "0000")
    message(FATAL_ERROR "${ICO} is not an icon file with at least one image")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 sixteen)  # the regex engine has no {n}
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUT}.tmp"
    "// Generated from ${ICO}; do not edit.\n"
    "#include <cstdint>\n\n"
    "#include \"platform/icon/icon_resource.h\"\n\n"
    "namespace {\n\n"
    "const std::uint8_t icon_group_${ID}[] = {\n    ${bytes}\n};\n\n"
    "const ws::IconGroupRegistration icon_group_${ID}_registration{${ID}, icon_group_${ID}};\n\n"
    "}  // namespace\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
  file(REMOVE "${OUT}.tmp")
  return()
endif()

function(embed_icon_resource target ico_file id)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "embed_icon_resource: no target ${target}")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    # An object in a static library would be dropped unless referenced.
    message(FATAL_ERROR "embed_icon_resource: ${target} is not an executable")
  endif()
  if(NOT id MATCHES "^[0-9]+$" OR id LESS 1 OR id GREATER 65535)
    message(FATAL_ERROR "embed_icon_resource: icon group id ${id} is not in 1..65535")
  endif()
  get_filename_component(ico "${ico_file}" ABSOLUTE)
  if(NOT EXISTS "${ico}")
    message(FATAL_ERROR "embed_icon_resource: ${ico} does not exist")
  endif()
  get_target_property(embedded ${target} EMBEDDED_ICON_GROUPS)
  if(embedded AND id IN_LIST embedded)
    message(FATAL_ERROR "embed_icon_resource: ${target} already has icon group ${id}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY EMBEDDED_ICON_GROUPS ${id})

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_icon_group_${id}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DICO=${ico} -DOUT=${out} -DID=${id}
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${ico}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${ico_file} as icon group ${id} of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE ws_icon)
endfunction()
