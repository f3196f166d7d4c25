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
# once instead of once a file; a test program's batches are twice as large (factor 2), since its
# files generate more code from the same templates. Names in a file's anonymous namespace must
# therefore be unique within its target: a tree configured with TAVRINE_UNITY_BATCH_SIZE=0
# compiles each target as one batch and so finds every clash. A file with a using-directive at
# file scope compiles on its own, since in a batch the directive would reach the files after it.
# With 1 every file compiles alone, which suits a loop of small edits: touching a file rebuilds
# only that file.
set(TAVRINE_UNITY_BATCH_SIZE 24 CACHE STRING
  "Source files compiled together (1: each alone, 0: a whole target at once)")
function(tavrine_compile_in_batches factor)
  if(TAVRINE_UNITY_BATCH_SIZE EQUAL 1)
    return()
  endif()
  math(EXPR size "${TAVRINE_UNITY_BATCH_SIZE} * ${factor}")
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
    # In a batch every file but the first counts as a header, which makes GCC warn about
    # coroutine frames that hold a type of the file's own anonymous namespace.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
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

# Headers that most files of a layer include, parsed once per target instead of once a batch.
set(TAVRINE_LOGIC_HEADERS
  <algorithm> <functional> <memory> <optional> <string> <utility> <variant> <vector>
  <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList>
  <QTimer> <QUrl> <QVariant> <QCoroTask> <nlohmann/json.hpp>)
set(TAVRINE_VIEW_HEADERS ${TAVRINE_LOGIC_HEADERS}
  <QApplication> <QEvent> <QHBoxLayout> <QPainter> <QPainterPath> <QVBoxLayout> <QWidget>)
