# Helpers shared by every folder.
include(GoogleTest)

include(GNUInstallDirs)

find_package(Threads REQUIRED)
if(FV_TESTS)
  find_package(GTest REQUIRED)
endif()

# Installed headers keep their "<folder>/Header.h" paths under this prefix.
set(FV_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/fonvel)

# fv_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [SEPARATE ...] [BATCH n])
# A library of one folder; its headers are included as "<folder>/Header.h"
# relative to the source tree root. BATCH: sources per unity source for this
# library (FV_UNITY_BATCH otherwise).
function(fv_library name)
  cmake_parse_arguments(A "" "BATCH" "SOURCES;DEPS;PRIVATE_DEPS;SEPARATE" ${ARGN})
  if(NOT DEFINED A_BATCH)
    set(A_BATCH ${FV_UNITY_BATCH})
  endif()
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${FV_INCLUDE_DIR}>)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  # Coverage instrumentation (FV_FUZZ) is added by fv_fuzz_tree_settings to the
  # libraries that a fuzz target links, and to no other.
  if(FV_UNITY_LIBS)
    # Several sources per translation unit: their file-local names must not
    # clash (a source that cannot share one sets SKIP_UNITY_BUILD_INCLUSION).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${A_BATCH})
    if(A_SEPARATE)
      set_source_files_properties(${A_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  # libfonvel-<name>.so.<major>: our names cannot collide with another
  # librtl.so on the system. The target keeps its short name.
  # Installed, a library finds the others of ours beside it ($ORIGIN), and
  # nothing of the build tree.
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME fonvel-${name} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "\$ORIGIN")
  # Our headers need C++20: users of the library (installed too) get it.
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_property(TARGET ${name} PROPERTY FV_DEPS ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY FV_LIBRARIES ${name})
  install(TARGETS ${name} EXPORT FonvelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  fv_install_headers(${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# fv_install_headers(DIR): the headers of DIR and its sub-folders, except
# tests/ and sub-folders that are libraries of their own (they install theirs).
function(fv_install_headers dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  file(GLOB_RECURSE headers RELATIVE ${dir} ${dir}/*.h)
  file(GLOB_RECURSE own_lists RELATIVE ${dir} ${dir}/*/CMakeLists.txt)
  foreach(h IN LISTS headers)
    if(h MATCHES "(^|/)tests/")
      continue()
    endif()
    set(skip FALSE)
    foreach(l IN LISTS own_lists)
      get_filename_component(sub ${l} DIRECTORY)
      string(FIND "${h}" "${sub}/" at)
      if(at EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      get_filename_component(hdir ${h} DIRECTORY)
      install(FILES ${dir}/${h} DESTINATION ${FV_INCLUDE_DIR}/${rel}/${hdir})
    endif()
  endforeach()
endfunction()

# fv_tests(LABEL label [THREADS] SOURCES ... [LIBS ...] [SEPARATE ...])
# One GoogleTest executable per call, discovered into CTest with the label;
# THREADS adds the label "threads" (tests that start threads go in such a call).
# SEPARATE names sources of SOURCES that a unity build (FV_UNITY_TESTS) still
# compiles on their own: their file-local names clash with another file's.
function(fv_tests)
  if(NOT FV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "THREADS" "LABEL;NAME" "SOURCES;LIBS;SEPARATE" ${ARGN})
  if(NOT A_SOURCES)
    return()
  endif()
  set(labels ${A_LABEL})
  set(exe ${A_LABEL}_tests)
  if(A_THREADS)
    list(APPEND labels threads)
    set(exe ${A_LABEL}_threads_tests)
  endif()
  if(A_NAME)
    set(exe ${A_NAME})
  endif()
  add_executable(${exe} ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${exe} PRIVATE FV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The libraries under test keep the tree's optimisation; the test code
  # itself (fixtures, expectations, GoogleTest's macros) builds at -O0 in
  # every tree: g++ takes about 78 % of its -O1 time on these sources, clang
  # 45 %, and the tests that compute reference results in their own code run
  # a few seconds longer (fft, resize).
  target_compile_options(${exe} PRIVATE -O0)
  if(FV_UNITY_TESTS)
    # Test files of one executable then share a translation unit: their
    # file-local names (unnamed namespaces, statics, macros) must not clash.
    # A file that cannot share one sets SKIP_UNITY_BUILD_INCLUSION.
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FV_UNITY_TEST_BATCH})
    if(A_SEPARATE)
      set_source_files_properties(${A_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ takes the included test files for headers and then warns of
      # fixtures in unnamed namespaces; each is still local to its executable.
      # g++ 12 inlines more across a unity source and then reports bounds it
      # cannot prove inside inlined library code (vector::insert).
      target_compile_options(${exe} PRIVATE -Wno-subobject-linkage -Wno-stringop-overflow)
    endif()
  else()
    set_target_properties(${exe} PROPERTIES UNITY_BUILD OFF)
  endif()
  if(FV_SANITIZE OR FV_CTEST_PER_EXECUTABLE)
    # One CTest test runs the whole executable, and its output names each
    # case that fails. Under a sanitizer the start of a process (relocations,
    # shadow memory, the leak scan at exit) costs more than most cases; the CI
    # saves the start and the listing of every case in its plain tree too.
    # The longest executable takes under a minute under a sanitizer on two
    # cores: a hang costs ten minutes of the run, not half an hour.
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT 600)
    return()
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${exe}_TESTS PROPERTIES TIMEOUT 300)
  # Labels are a list, which the discovery's PROPERTIES cannot carry: set them
  # from a script that runs after the discovered tests are added.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# fv_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with FV_FUZZ.
# Its libraries are recorded in every tree that reads the fuzz folders
# (fv_fuzz_tree_settings).
function(fv_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY FV_FUZZ_LIBS ${A_LIBS})
  if(NOT FV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_compile_options(${name} PRIVATE ${FV_COVERAGE_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY FV_FUZZERS ${name})
endfunction()

# fv_fuzz_tree_settings(): once every fuzz folder is read, instruments for
# coverage (FV_FUZZ) the libraries of ours that the fuzz targets link,
# directly or through each other. The others (Qt views, controls, designer,
# ...) are reached by no fuzz input: their instrumentation only slowed their
# compile and their tests. Those others, and every other program and library
# of the tree that no fuzz target links (design packages, design host,
# demonstration program), also build at -O0 in the sanitizer tree (whose
# libraries are -O1 otherwise; the test code is -O0 everywhere) and, with
# FV_O0_UNFUZZED, in the ThreadSanitizer tree and the CI's plain tree: about
# two thirds of their -O1 compile time, with the same checks, and their tests
# wait on windows and timers more than they compute.
function(fv_fuzz_tree_settings)
  get_property(fuzzers GLOBAL PROPERTY FV_FUZZERS)
  get_property(todo GLOBAL PROPERTY FV_FUZZ_LIBS)
  set(done "")
  get_property(ourLibraries GLOBAL PROPERTY FV_LIBRARIES)
  while(todo)
    list(POP_FRONT todo lib)
    if(NOT TARGET ${lib} OR lib IN_LIST done)
      continue()
    endif()
    list(APPEND done ${lib})
    # Only our own libraries (fv_library); imported ones are not compiled here.
    if(NOT lib IN_LIST ourLibraries)
      continue()
    endif()
    if(FV_FUZZ)
      set_property(TARGET ${lib} APPEND PROPERTY COMPILE_OPTIONS ${FV_COVERAGE_FLAGS})
    endif()
    set_property(GLOBAL APPEND PROPERTY FV_FUZZ_COVERED ${lib})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
         AND NOT t IN_LIST done AND NOT t IN_LIST fuzzers)
        set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -O0)
      endif()
    endforeach()
  endwhile()
endfunction()

# fv_bench(NAME SOURCES ... LIBS ...): bench/NAME, run by "./dev bench NAME".
# Cases register through bench/Compare.h (or as Google Benchmark pairs
# "<case>/ours" and "<case>/peer"); the shared main times both sides
# interleaved and prints "<case> ... ratio=<median> spread=<p10>-<p90>".
function(fv_bench name)
  if(NOT FV_BENCH OR NOT FV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  set_target_properties(bench_${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(bench_${name} PRIVATE fv_bench_main ${A_LIBS})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Figures come from the Release tree of `./dev bench` only; the other trees
  # build the benchmarks to keep them compiling, at -O0, the quickest.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(bench_${name} PRIVATE -O0)
  endif()
endfunction()
