# What keeps a cold build of every tree short enough for a two-core machine.
#
# Line tables (-g1) give test failures, sanitizer reports and profiles their files and lines,
# and cost a fraction of the compile and link time of full debug information. A debugging
# session configures with -DTAVRINE_FULL_DEBUG_INFO=ON (or builds the Debug type) for variables and types; those sections
# are written compressed, since every test and benchmark program carries the logic library's.
option(TAVRINE_FULL_DEBUG_INFO "Full debug information instead of line tables" OFF)
if(TAVRINE_FULL_DEBUG_INFO OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  if(NOT WIN32)
    add_compile_options(-gz)
    add_link_options(-gz)
  endif()
endif()
if(NOT TAVRINE_FULL_DEBUG_INFO)
  foreach(language C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${language}_FLAGS_RELWITHDEBINFO
      "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

# mold links the test and benchmark programs, each carrying the whole static logic library, in
# a fraction of the time of the default linker.
if(NOT WIN32)
  find_program(TAVRINE_MOLD mold)
  if(TAVRINE_MOLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=mold TAVRINE_LINKER_MOLD)
    if(TAVRINE_LINKER_MOLD)
      add_link_options(-fuse-ld=mold)
    endif()
  endif()
endif()

# Compiles a target's sources in batches, which parse and instantiate the headers they share
# once instead of once a file. Names in a file's anonymous namespace must therefore be unique
# within the target. A file with a using-directive at file scope compiles on its own: in a batch
# the directive would reach the files after it.
set(TAVRINE_UNITY_BATCH_SIZE 12 CACHE STRING "Source files compiled together in one batch")
function(tavrine_compile_in_batches)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRINE_UNITY_BATCH_SIZE})
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source ${sources})
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE path)
      file(STRINGS ${path} directives REGEX "^using namespace ")
      if(directives)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
