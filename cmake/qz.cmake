# Helpers that keep each folder's CMakeLists to a few declarative lines.
#
#   qz_library(qzpairs SOURCES qzpair.cpp ... DEPS qzhelper Eigen3::Eigen)
#   qz_test(qzpairs_test SOURCES qzpair_test.cpp DEPS qzpairs)
#   qz_test(qzbot_test SHARDS 4 SOURCES ... DEPS ...)   # four ctest entries
#   qz_benchmark(qzpairs_benchmark SOURCES roll_benchmark.cpp DEPS qzpairs)
#
# Headers are included from the project root: #include "qzpairs/qzpair.h".

function(qz_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qz_install(LIBRARY ${name})
endfunction()

# What an install takes, each file with its place under the prefix:
#
#   qz_install(PROGRAM qzbot)                     bin/qzbot
#   qz_install(LIBRARY qzhelper)                  lib/libqzhelper.so (qz_library does it)
#   qz_install(SCRIPT scripts/restore-store.sh)   bin/restore-store.sh
#
# The install checks this list before it copies anything and again before
# the version's folder gets its name (cmake/install_version.cmake); the
# target qz_programs builds every program and library of it.
add_custom_target(qz_programs)
function(qz_install kind name)
  if(kind STREQUAL "SCRIPT")
    install(PROGRAMS ${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
    get_filename_component(file ${name} NAME)
    get_filename_component(source ${name} ABSOLUTE)
    set(place ${CMAKE_INSTALL_BINDIR}/${file})
  else()
    if(kind STREQUAL "PROGRAM")
      install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      set(place ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${name}>)
    elseif(kind STREQUAL "LIBRARY")
      install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
      set(place ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${name}>)
    else()
      message(FATAL_ERROR "qz_install(${kind} ${name}): PROGRAM, LIBRARY or SCRIPT")
    endif()
    add_dependencies(qz_programs ${name})
    set(source $<TARGET_FILE:${name}>)
  endif()
  set_property(GLOBAL APPEND PROPERTY QZ_INSTALL_PLACES ${place})
  set_property(GLOBAL APPEND PROPERTY QZ_INSTALL_SOURCES ${source})
endfunction()

# Writes the list of what an install takes into qz_install_files.cmake of the
# build folder, once every folder has named its part, for the install to read.
function(qz_write_install_files)
  get_property(places GLOBAL PROPERTY QZ_INSTALL_PLACES)
  get_property(sources GLOBAL PROPERTY QZ_INSTALL_SOURCES)
  set(text "# Written by qz_write_install_files (cmake/qz.cmake): what an install takes.\n")
  foreach(what places sources)
    string(APPEND text "set(qz_install_${what}\n")
    foreach(item IN LISTS ${what})
      string(APPEND text "  [==[${item}]==]\n")
    endforeach()
    string(APPEND text ")\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qz_install_files.cmake CONTENT "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qz_write_install_files)

# A test's limit: four times and more what it takes while the whole suite
# runs on 8 idle cores, so that a machine shared with other builds does not
# fail it. The sanitizers make the longest tests (the simulation's shards)
# several times slower: their limit is three times the normal one. (On two
# cores, two tests at a time, a test takes about what it takes on eight with
# eight at a time; docs/testing.md has the times.)
if(QZ_SANITIZE)
  set(QZ_TEST_TIMEOUT_SCALE 3)
else()
  set(QZ_TEST_TIMEOUT_SCALE 1)
endif()
math(EXPR QZ_TEST_TIMEOUT "300 * ${QZ_TEST_TIMEOUT_SCALE}")

# A limit of its own for tests that take longer or shorter than most: SECONDS
# in the normal build, three times as long under the sanitizers.
#   qz_test_timeout(600 qzbot_parity_test)
function(qz_test_timeout seconds)
  math(EXPR limit "${seconds} * ${QZ_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${limit})
endfunction()

function(qz_test name)
  if(NOT QZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qztestsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Dates are local time; tests pin the zone so their expected texts hold anywhere.
  if(ARG_SHARDS)
    # A long test binary runs as SHARDS ctest entries (${name}_0 ...), each
    # with its share of the cases, so that ctest -j runs them side by side.
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_${i} COMMAND ${name})
      set_tests_properties(${name}_${i} PROPERTIES
        ENVIRONMENT "TZ=UTC;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}" TIMEOUT ${QZ_TEST_TIMEOUT})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT ${QZ_TEST_TIMEOUT})
  endif()
endfunction()

# Paths of this clone or its build folder that a target's code reads as
# constant texts, each NAME like a compile definition of a string:
#
#   qz_build_paths(qzbot_test QZ_SOURCE_DIR "${PROJECT_SOURCE_DIR}" QZBOT_BINARY "$<TARGET_FILE:qzbot>")
#   ... std::filesystem::path(QZ_SOURCE_DIR) / "sample" ...   (a const char*, not a literal)
#
# A path on the compile line would differ from clone to clone, and every
# source of the target would miss the compile cache in a fresh clone (the
# cache hashes the line). Here the values are compiled into one small source
# of their own; the target's sources see only a declaration and a macro,
# the same text in every clone (a header included with -include).
function(qz_build_paths target)
  set(names "")
  set(header "// Written by qz_build_paths (cmake/qz.cmake): the paths ${target} reads.\n#pragma once\n")
  set(source "// Written by qz_build_paths (cmake/qz.cmake).\n#include \"${target}_paths.h\"\n")
  set(rest ${ARGN})
  list(LENGTH rest count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "qz_build_paths(${target} NAME VALUE ...): a value for each name")
  endif()
  while(rest)
    list(POP_FRONT rest name value)
    set(symbol "qz_path_${target}_${name}")
    string(APPEND header "extern const char ${symbol}[];\n#define ${name} (::${symbol})\n")
    string(APPEND source "const char ${symbol}[] = R\"qzpath(${value})qzpath\";\n")
  endwhile()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  file(GENERATE OUTPUT ${dir}/${target}_paths.h CONTENT "${header}")
  file(GENERATE OUTPUT ${dir}/${target}_paths.cpp CONTENT "${source}")
  target_sources(${target} PRIVATE ${dir}/${target}_paths.cpp)
  target_compile_options(${target} PRIVATE "SHELL:-include ${dir}/${target}_paths.h")
endfunction()

function(qz_benchmark name)
  if(NOT QZ_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# A fuzz target: one source defining LLVMFuzzerTestOneInput, its seed corpus
# (a folder of inputs, regression inputs included) and an optional dictionary.
#
#   qz_fuzz(qzhelper_ini_fuzz SOURCES ini_fuzz.cpp DEPS qzhelper
#           CORPUS fuzz/ini DICT fuzz/ini.dict)
#
# In an ordinary build the target replays its corpus once as a CTest test, so
# every kept input is a regression test under g++ and the sanitizers. With
# QZ_FUZZ=ON (clang) it is a libFuzzer binary that scripts/fuzz.sh runs; the
# build folder's "fuzz_targets.txt" lists every target, one a line:
#   name <TAB> binary <TAB> corpus folder <TAB> dictionary (or empty)
# and the target "qz_fuzz_targets" builds them all.
function(qz_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set_property(TARGET ${name} PROPERTY QZ_FUZZ_CORPUS ${corpus})
  if(ARG_DICT)
    set_property(TARGET ${name} PROPERTY QZ_FUZZ_DICT ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
  endif()
  set_property(GLOBAL APPEND PROPERTY QZ_FUZZ_TARGETS ${name})
  if(QZ_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE qzfuzzreplay)
    add_test(NAME ${name} COMMAND ${name} ${corpus})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT ${QZ_TEST_TIMEOUT})
  endif()
endfunction()

# Writes "fuzz_targets.txt" once every folder has registered its targets.
function(qz_write_fuzz_targets)
  get_property(targets GLOBAL PROPERTY QZ_FUZZ_TARGETS)
  set(lines "")
  foreach(name IN LISTS targets)
    get_property(corpus TARGET ${name} PROPERTY QZ_FUZZ_CORPUS)
    get_property(dict TARGET ${name} PROPERTY QZ_FUZZ_DICT)
    string(APPEND lines "${name}\t$<TARGET_FILE:${name}>\t${corpus}\t${dict}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}")
  if(QZ_FUZZ)
    add_custom_target(qz_fuzz_targets)
    if(targets)
      add_dependencies(qz_fuzz_targets ${targets})
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qz_write_fuzz_targets)
