# Shared build helpers: warnings on our own code, one library per folder, one test binary per folder.

set(QIRO_APP_FOLDERS reco content shell scan legacy_scan announcements settings location test_scenes apps server tools)

# Adds the subfolders of DIR that carry a CMakeLists.txt. For ".", only the app folders are taken,
# so platform/, tests/ and bench/ are added in their own order.
# Developers working on one part can leave folders out: -DQIRO_SKIP="tests/server;server".
set(QIRO_SKIP "" CACHE STRING "Folders (relative to the source root) left out of the build")

function(qiro_add_folders dir)
  if(dir STREQUAL ".")
    set(names ${QIRO_APP_FOLDERS})
  else()
    file(GLOB entries RELATIVE ${PROJECT_SOURCE_DIR}/${dir} LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${dir}/*)
    list(SORT entries)
    set(names ${entries})
  endif()
  foreach(name IN LISTS names)
    if(dir STREQUAL ".")
      set(path ${PROJECT_SOURCE_DIR}/${name})
    else()
      set(path ${PROJECT_SOURCE_DIR}/${dir}/${name})
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
    if(rel IN_LIST QIRO_SKIP)
      continue()
    endif()
    if(IS_DIRECTORY ${path} AND EXISTS ${path}/CMakeLists.txt)
      add_subdirectory(${path})
    endif()
  endforeach()
endfunction()

function(qiro_warnings target)
  # The fuzz build uses another compiler, whose extra warnings must not keep the harnesses from
  # building; the gcc builds keep warnings as errors.
  if(QIRO_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()

# qiro_library(NAME SOURCES a.cpp ... DEPS lib ... PRIVATE_DEPS lib ...)
function(qiro_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} PRIVATE ${Q_PRIVATE_DEPS})
  qiro_warnings(${name})
endfunction()

# qiro_test(NAME SOURCES a_test.cpp ... DEPS lib ...): one GoogleTest binary, registered with CTest.
function(qiro_test name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QIRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QIRO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  qiro_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
