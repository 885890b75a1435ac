# Manual pages, made at build time by help2man from each program's own
# --help and --version and a hand-written include file (DESCRIPTION, FILES,
# EXIT STATUS, SIGNALS, EXAMPLES, SEE ALSO), so that the options in a page are
# always those of the program that is installed with it.
#
#   tessaro_man_page(TARGET tessaro-example SECTION 1 COMPONENT tessaro-example
#                    INCLUDE ${PROJECT_SOURCE_DIR}/packaging/man/tessaro-example.h2m)
#
# makes <build>/man/tessaro-example.1, installs it into share/man/man1 with
# the program's component and lists it in the global property
# TESSARO_MAN_PAGES (for the test that renders every page).
#
# A cross build cannot run its programs directly: help2man runs them through
# CMAKE_CROSSCOMPILING_EMULATOR (qemu-arm for the gateway's toolchain), so the
# pages still come from the very programs that are packaged, and a cross tree
# needs no host tree beside it.
include(GNUInstallDirs)

# The sanitizer and fuzz builds only run tests and are never packaged: they
# skip the pages (and would run every program once more for them).
set(man_pages_default ON)
if(TESSARO_SANITIZE OR TESSARO_TSAN OR TESSARO_FUZZ)
  set(man_pages_default OFF)
endif()
option(TESSARO_MAN_PAGES "Make and install the programs' manual pages (needs help2man)"
       ${man_pages_default})

if(TESSARO_MAN_PAGES)
  find_program(TESSARO_HELP2MAN help2man)
  if(NOT TESSARO_HELP2MAN)
    message(FATAL_ERROR "help2man makes the manual pages: install it (scripts/setup.sh) "
                        "or configure with -DTESSARO_MAN_PAGES=OFF")
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator_program)
    if(NOT emulator_program OR NOT EXISTS "${emulator_program}")
      message(FATAL_ERROR "the manual pages are made by running the programs: a cross build needs "
                          "CMAKE_CROSSCOMPILING_EMULATOR ('${CMAKE_CROSSCOMPILING_EMULATOR}'; for "
                          "armhf: scripts/setup.sh qemu) or -DTESSARO_MAN_PAGES=OFF")
    endif()
  endif()
  add_custom_target(man_pages ALL)
endif()

function(tessaro_man_page)
  cmake_parse_arguments(PAGE "" "TARGET;SECTION;COMPONENT;INCLUDE" "" ${ARGN})
  if(NOT TESSARO_MAN_PAGES)
    return()
  endif()
  set(page_directory ${PROJECT_BINARY_DIR}/man)
  set(page ${page_directory}/${PAGE_TARGET}.${PAGE_SECTION})
  # help2man names the page after the file it runs, so the program runs
  # through a script of the program's name: the program itself, or the
  # emulator with the program in a cross build.
  set(runner ${page_directory}/run/${PAGE_TARGET})
  set(command "\"$<TARGET_FILE:${PAGE_TARGET}>\"")
  if(CMAKE_CROSSCOMPILING)
    set(emulator_words "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
      string(APPEND emulator_words "\"${word}\" ")
    endforeach()
    set(command "${emulator_words}${command}")
  endif()
  file(GENERATE OUTPUT ${runner} CONTENT "#!/bin/sh\nexec ${command} \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  # The page is written aside and moved into place, so that a failed run
  # leaves no page that looks up to date. The C locale keeps the texts as
  # the program's own; SOURCE_DATE_EPOCH, when the packaging sets it, dates
  # the page.
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${TESSARO_HELP2MAN} --no-info
            --section=${PAGE_SECTION} --include=${PAGE_INCLUDE} --output=${page}.new ${runner}
    COMMAND ${CMAKE_COMMAND} -E rename ${page}.new ${page}
    DEPENDS ${PAGE_TARGET} ${PAGE_INCLUDE} ${runner}
    COMMENT "Making the manual page ${PAGE_TARGET}(${PAGE_SECTION})"
    VERBATIM)
  add_custom_target(man_page_${PAGE_TARGET} DEPENDS ${page})
  add_dependencies(man_pages man_page_${PAGE_TARGET})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${PAGE_SECTION}
          COMPONENT ${PAGE_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY TESSARO_MAN_PAGES ${page})
endfunction()
