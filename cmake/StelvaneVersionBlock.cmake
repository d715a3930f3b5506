# stelvane_version_block(<target> DESCRIPTION <text> FILE_VERSION "<n, n, n, n>"
#                        [COPYRIGHT_HOLDER <name>] [TRANSLATIONS "<lang> <codepage>[, ...]"])
# Embeds the program's version block in the executable <target>: a source generated at every build (and
# rewritten only when its text changes, so the date moves at most once a day) puts it into the ELF
# section ".stelvane.version", where the About dialog reads it back from the program file.


function(stelvane_version_block target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;FILE_VERSION;COPYRIGHT_HOLDER;TRANSLATIONS" "" ${ARGN})
  if(NOT ARG_COPYRIGHT_HOLDER)
    set(ARG_COPYRIGHT_HOLDER "KORVA")
  endif()
  if(NOT ARG_TRANSLATIONS)
    set(ARG_TRANSLATIONS "0409 04B0")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_VersionBlock.cpp)
  add_custom_target(${target}_version_block
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${target}
            -DDESCRIPTION=${ARG_DESCRIPTION} -DFILE_VERSION=${ARG_FILE_VERSION}
            -DCOPYRIGHT_HOLDER=${ARG_COPYRIGHT_HOLDER} -DTRANSLATIONS=${ARG_TRANSLATIONS}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GenerateVersionBlock.cmake
    BYPRODUCTS ${out}
    COMMENT "Version block of ${target}"
    VERBATIM)
  add_dependencies(${target} ${target}_version_block)
  target_sources(${target} PRIVATE ${out})
endfunction()
