# Helpers that give every folder the same shape: one library from the folder's
# *.cc files, one test program from its tests/ folder, one benchmark program
# from its bench/ folder.

# tessaro_library(NAME <target> [EXCLUDE <file>...] [LIBS <lib>...])
function(tessaro_library)
  cmake_parse_arguments(ARG "" "NAME" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    # A folder whose code is all in headers so far.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARO_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
endfunction()

# tessaro_tests(NAME <target> [DIRECTORY <dir>] [SOURCES <file>...] [LIBS <lib>...])
# Every *.cc file of the directory goes into one GoogleTest program, or only
# the SOURCES given.
function(tessaro_tests)
  if(NOT TESSARO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_DIRECTORY)
    set(ARG_DIRECTORY tests)
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIRECTORY}/*.cc)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARO_WARNINGS} ${TESSARO_TEST_CODE_OPTIONS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  # One variable only: gtest_discover_tests hands just the first entry of
  # an ENVIRONMENT list on to the tests it adds.
  set(environment "TESSARO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  set(discovery POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    # The target's test programs run under the emulator, and so do the
    # programs of the build that they start: the tests run through a script
    # that names the emulator in TESSARO_PROGRAM_RUNNER and starts the test
    # program under it. The tests are listed when CTest runs, so the build
    # needs no emulator.
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      return()
    endif()
    tessaro_emulator_script(script)
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${script})
    set(discovery PRE_TEST)
  endif()
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE ${discovery}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "${environment}")
endfunction()

# tessaro_emulator_script(<variable>): the path of the script that runs a
# test program of a cross build under the emulator, with the emulator named
# in TESSARO_PROGRAM_RUNNER for the programs that the test starts.
function(tessaro_emulator_script variable)
  set(script ${PROJECT_BINARY_DIR}/run-under-emulator)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " runner)
  file(WRITE ${script}.new "#!/bin/sh\nTESSARO_PROGRAM_RUNNER='${runner}'\nexport TESSARO_PROGRAM_RUNNER\nexec ${runner} \"$@\"\n")
  file(COPY_FILE ${script}.new ${script} ONLY_IF_DIFFERENT)
  file(REMOVE ${script}.new)
  file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  set(${variable} ${script} PARENT_SCOPE)
endfunction()

# tessaro_benchmark(NAME <target> SOURCES <file>... [LIBS <lib>...])
function(tessaro_benchmark)
  if(NOT TESSARO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TESSARO_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Threads::Threads)
endfunction()

# tessaro_fuzz_targets([LIBS <lib>...])
# With TESSARO_FUZZ, every *.cc file of the folder's fuzz/ directory becomes
# one libFuzzer program named after the file. Its seed corpus is
# fuzz/corpus/<name>/ and an optional dictionary fuzz/<name>.dict; both are
# listed, with the program, in <build>/fuzz_targets.txt (see scripts/fuzz.sh).
function(tessaro_fuzz_targets)
  if(NOT TESSARO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cc)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE ${TESSARO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(dictionary ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.dict)
    if(NOT EXISTS ${dictionary})
      set(dictionary -)
    endif()
    set_property(GLOBAL APPEND PROPERTY TESSARO_FUZZ_TARGETS ${name})
    set_property(GLOBAL APPEND_STRING PROPERTY TESSARO_FUZZ_LIST
      "${name} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name} ${dictionary}\n")
  endforeach()
endfunction()

# Writes <build>/fuzz_targets.txt and the target fuzz_targets that builds
# every fuzz program; call once, after every folder was added.
function(tessaro_fuzz_summary)
  if(NOT TESSARO_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY TESSARO_FUZZ_TARGETS)
  get_property(list GLOBAL PROPERTY TESSARO_FUZZ_LIST)
  add_custom_target(fuzz_targets)
  if(targets)
    add_dependencies(fuzz_targets ${targets})
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${list}")
endfunction()
