# Project helpers: one library per folder, built from the folder's sources.

function(zov_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Unity builds: each library and test folder compiles as a few batches of its
# sources, so the heavy headers are parsed once per batch instead of once per
# file. CI turns it on; the default keeps one object per source, so an edit
# rebuilds little. Helpers local to a source file (anonymous namespace,
# static) must have names unique within their target.
option(ZOV_UNITY "Compile each library and test target in batches of sources" OFF)
set(ZOV_UNITY_BATCH 8 CACHE STRING "Sources per batch when ZOV_UNITY is on")

function(zov_unity target)
  if(ZOV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZOV_UNITY_BATCH})
  endif()
endfunction()

# Test programs may be compiled with other optimisation than the libraries
# they test: their own code is fixtures and checks, whose speed hardly shows in
# a test's time, while -O2 on gtest and json heavy sources is most of their
# compile time. CI uses -Og; empty keeps the build type's flags.
set(ZOV_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag for test programs (e.g. -Og); empty keeps the build type's")

# Benchmarks likewise: CI only checks that they still compile and link (on
# machines of more than two cores), and never runs them, so it builds them with -Og. A benchmark built that way says
# so when it starts; timing needs this empty (the build type's flags).
set(ZOV_BENCH_OPTIMIZE "" CACHE STRING "Optimisation flag for benchmarks (e.g. -Og); empty keeps the build type's")

# The linker: mold, else lld, when the compiler can use one (a link with
# either takes a fraction of the default linker's time); else the default.
option(ZOV_FAST_LINKER "Link with mold or lld when available" ON)
if(ZOV_FAST_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold ZOV_HAVE_MOLD)
  if(ZOV_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  else()
    check_linker_flag(CXX -fuse-ld=lld ZOV_HAVE_LLD)
    if(ZOV_HAVE_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()

# zov_library(<name> [RECURSE] [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE ...])
# Globs the folder's .cpp/.c files (main.cpp excluded); RECURSE takes in the
# sub-folders too, except those with a CMakeLists of their own. A folder with
# none yet becomes an interface library so dependants still configure.
function(zov_library name)
  cmake_parse_arguments(A "RECURSE" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    # A sub-folder with a CMakeLists of its own is its own library.
    file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(l IN LISTS own_lists)
      get_filename_component(d ${l} DIRECTORY)
      set(kept)
      foreach(s IN LISTS srcs)
        string(FIND "${s}" "${d}/" at)
        if(NOT at EQUAL 0)
          list(APPEND kept ${s})
        endif()
      endforeach()
      set(srcs ${kept})
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    zov_warnings(${name})
    zov_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# zov_tests(<name> LIBS ...): one GoogleTest executable from the folder's *.cpp.
function(zov_tests name)
  cmake_parse_arguments(A "" "" "LIBS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Every test program tells zov_test_run what runs now (tests/time_limit.cpp).
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/time_limit.cpp)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    ZOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZOV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zov_warnings(${name})
  zov_unity(${name})
  if(ZOV_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${ZOV_TEST_OPTIMIZE})
  endif()
  # ctest runs the program, for its tests and for their discovery, through
  # zov_test_run (an emulator runs whatever ctest starts of the target):
  # the time limit, and TMPDIR the ctest run's own folder, checked empty
  # after the run.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ZOV_TEST_RUN}")
  add_dependencies(${name} zov_test_run)
  set(tmp_props)
  if(ZOV_CHECK_TEST_TMPDIR)
    set(tmp_props FIXTURES_REQUIRED zov_test_tmpdir)
  endif()
  if(ZOV_TEST_SHARD)
    zov_test_shards(${name} "${srcs}" "${A_ENV}" "${tmp_props}")
  else()
    # One value per property: discovered tests lose a list's separators.
    # Above the test's own limit of 300 s, which names it first.
    set(props TIMEOUT 420)
    if(A_ENV)
      list(APPEND props ENVIRONMENT "${A_ENV}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props} ${tmp_props})
  endif()
endfunction()

# Shards: a test process loads well over a hundred shared libraries (media,
# OCR, PDF) before its first test, which costs more CPU than most tests. With
# ZOV_TEST_SHARD set (CI), each program becomes test entries of about that
# many tests, each entry one process running its share through GoogleTest's
# own sharding, which runs every test in exactly one shard whatever the
# count. Empty (default): one entry per test, so `ctest -R` picks single tests.
set(ZOV_TEST_SHARD "" CACHE STRING "Tests per test process (empty: one process per test)")

function(zov_test_shards name srcs env tmp_props)
  # Test definitions counted in the sources size the shards only.
  set(count 0)
  foreach(s IN LISTS srcs)
    file(STRINGS ${s} defs REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
    list(LENGTH defs n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + ${ZOV_TEST_SHARD} - 1) / ${ZOV_TEST_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR timeout "300 * ${ZOV_TEST_SHARD}")
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(env_i ${env} GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${i})
    add_test(NAME ${name}/${i} COMMAND ${name})
    set_tests_properties(${name}/${i} PROPERTIES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TIMEOUT ${timeout}
      ENVIRONMENT "${env_i}"
      ${tmp_props})
  endforeach()
endfunction()
