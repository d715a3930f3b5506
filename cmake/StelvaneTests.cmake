# Helpers shared by the test, fuzz and benchmark folders.
include(GoogleTest)
find_package(GTest REQUIRED)

# stelvane_add_tests(<label> LIBS <libs...> [LABELS <more labels>] [FIXED_PORTS <file base names>])
# Every *Test.cpp in the calling folder becomes one GoogleTest executable; its cases are registered
# with CTest under the given label. Tests run in the build folder's "work/<exe>" directory so that files
# they write (elog.binary, config/settings.ini, ...) never meet those of another executable.
# Files named in FIXED_PORTS bind well-known ports (67, 69, 5142) in the host's own namespace: their
# cases share one resource lock so that a parallel ctest never runs two of them at once.
function(stelvane_add_tests label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS;FIXED_PORTS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    set(exe ${label}_${name})
    add_executable(${exe} ${source})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      STELVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      STELVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      STELVANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    set(workdir ${CMAKE_CURRENT_BINARY_DIR}/work/${exe})
    file(MAKE_DIRECTORY ${workdir})
    set(lock "")
    if(name IN_LIST ARG_FIXED_PORTS)
      set(lock RESOURCE_LOCK fixed_ports)
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${workdir}
      PROPERTIES LABELS "${label}" TIMEOUT ${ARG_TIMEOUT} ${lock}
      DISCOVERY_TIMEOUT 30)
    # The discovery passes its PROPERTIES through unquoted lists, so a second label would be taken for a
    # property name; the further labels are set by a script that CTest runs after the discovered list.
    if(ARG_LABELS)
      set(labelScript ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
      file(WRITE ${labelScript}
        "if(DEFINED ${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${label};${ARG_LABELS}\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelScript})
    endif()
  endforeach()
endfunction()

# stelvane_add_script_tests(<label> [ARGS <arguments...>] [LOCK <resource>])
# Every *Test.sh in the calling folder becomes one CTest case <label>_<name>, run by bash with the given
# arguments; a script says 77 (skipped) where it needs root and has none; *NetnsTest gets the label netns. Cases that share a LOCK never
# run at once.
function(stelvane_add_script_tests label)
  cmake_parse_arguments(ARG "" "LOCK" "ARGS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.sh)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME ${label}_${name} COMMAND bash ${source} ${ARG_ARGS})
    # *NetnsTest makes a network namespace of its own (label netns, root only).
    set(labels ${label})
    set(timeout 60)
    if(name MATCHES "NetnsTest$")
      set(labels "${label};netns")
      set(timeout 300)
    endif()
    set_tests_properties(${label}_${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
    if(ARG_LOCK)
      set_tests_properties(${label}_${name} PROPERTIES RESOURCE_LOCK ${ARG_LOCK})
    endif()
  endforeach()
endfunction()

# stelvane_add_library(<name> DIRS <folders...> LIBS <libs...>)
# A static library of every .cpp in the given folders (main.cpp excluded); an empty folder gives an
# interface library so that dependants link before the code exists.
function(stelvane_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
    # The fuzz targets learn from the coverage of the code they reach, which is all in these libraries.
    if(STELVANE_FUZZ)
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()

# stelvane_add_fuzzers(LIBS <libs...> [SECONDS <n>] [DICTS <target>=<format>[+<format>...] ...])
# Every *Fuzz.cpp in the calling folder becomes a libFuzzer executable and a CTest case (label fuzz)
# that runs it for a bounded time. Each target starts from the seeds in corpus/<target>/ and uses the
# dictionaries dict/<format>.dict named for it (joined into one file in the build folder); what it
# finds goes to the build folder's work/<target>/corpus. fuzz-targets.txt in the build folder lists
# "<target> <executable> <dictionary or -> <seed folder> <work folder>" for scripts/fuzz.
function(stelvane_add_fuzzers)
  cmake_parse_arguments(ARG "" "SECONDS" "LIBS;DICTS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/fuzz-targets.txt)
  file(WRITE ${listing} "")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Fuzz.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set(workdir ${CMAKE_CURRENT_BINARY_DIR}/work/${name})
    file(MAKE_DIRECTORY ${workdir}/corpus)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    file(MAKE_DIRECTORY ${seeds})

    set(dict "")
    foreach(entry ${ARG_DICTS})
      if(entry MATCHES "^${name}=(.+)$")
        string(REPLACE "+" ";" formats "${CMAKE_MATCH_1}")
        set(dict ${CMAKE_CURRENT_BINARY_DIR}/${name}.dict)
        set(text "")
        foreach(format ${formats})
          set(part ${CMAKE_CURRENT_SOURCE_DIR}/dict/${format}.dict)
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
          file(READ ${part} content)
          string(APPEND text "${content}")
        endforeach()
        file(WRITE ${dict} "${text}")
      endif()
    endforeach()
    set(dictArg "")
    set(dictListed -)
    if(dict)
      set(dictArg -dict=${dict})
      set(dictListed ${dict})
    endif()
    file(APPEND ${listing} "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${dictListed} ${seeds} ${workdir}\n")

    # New finds go to the first folder; the seeds in the source tree are only read.
    add_test(NAME fuzz_${name}
      COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=5 -rss_limit_mb=2048 ${dictArg}
              ${workdir}/corpus ${seeds}
      WORKING_DIRECTORY ${workdir})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endfunction()
