# Build helpers: subsystem libraries whose sources are the files of their folders, one unit-test
# program per subsystem from the mirrored folders under tests/, and the integration scripts.

set(VORN_WARNINGS -Wall -Wextra)
set_property(GLOBAL PROPERTY VORN_UNIT_TEST_TARGETS "")

# _vorn_collect(out root DIRS.. RDIRS.. GLOBS.. PATTERN) gathers files below `root`.
function(_vorn_collect out root pattern)
  cmake_parse_arguments(A "" "" "DIRS;RDIRS;GLOBS" ${ARGN})
  set(files)
  foreach(d IN LISTS A_DIRS)
    file(GLOB f CONFIGURE_DEPENDS ${root}/${d}/${pattern})
    list(APPEND files ${f})
  endforeach()
  foreach(d IN LISTS A_RDIRS)
    file(GLOB_RECURSE f CONFIGURE_DEPENDS ${root}/${d}/${pattern})
    list(APPEND files ${f})
  endforeach()
  foreach(g IN LISTS A_GLOBS)
    file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/${g})
    foreach(d IN LISTS dirs)
      if(IS_DIRECTORY ${d})
        file(GLOB_RECURSE f CONFIGURE_DEPENDS ${d}/${pattern})
        list(APPEND files ${f})
      endif()
    endforeach()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Maps "source/x/y" to "tests/x/y" (and "source" to "tests").
function(_vorn_test_dirs out)
  set(r)
  foreach(d IN LISTS ARGN)
    string(REGEX REPLACE "^source" "tests" t "${d}")
    list(APPEND r ${t})
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

function(vorn_subsystem name)
  cmake_parse_arguments(A "" "" "DIRS;RDIRS;GLOBS;DEPS;EXCLUDE" ${ARGN})
  _vorn_collect(srcs ${PROJECT_SOURCE_DIR} "*.cpp" DIRS ${A_DIRS} RDIRS ${A_RDIRS} GLOBS ${A_GLOBS})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
    # Written only when its text changes, so a new configure run does not relink what uses it.
    file(CONFIGURE OUTPUT ${stub} CONTENT "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/source)
  target_compile_options(${name} PRIVATE ${VORN_WARNINGS})
  target_compile_definitions(${name} PUBLIC VORN_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${name} PUBLIC ${A_DEPS})

  _vorn_test_dirs(tdirs ${A_DIRS})
  _vorn_test_dirs(trdirs ${A_RDIRS})
  _vorn_test_dirs(tglobs ${A_GLOBS})
  _vorn_collect(tests ${PROJECT_SOURCE_DIR} "*_test.cpp" DIRS ${tdirs} RDIRS ${trdirs} GLOBS ${tglobs})
  if(tests)
    add_executable(${name}_tests ${tests})
    target_compile_options(${name}_tests PRIVATE ${VORN_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} vorn_test_support GTest::gtest_main GTest::gmock)
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit ENVIRONMENT "VORN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    set_property(GLOBAL APPEND PROPERTY VORN_UNIT_TEST_TARGETS ${name}_tests)
  endif()
endfunction()

# Adds every sub-folder of `dir` that has a CMakeLists.txt.
function(vorn_add_folders dir)
  file(GLOB lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# Every script in the folder is one CTest entry labelled "integration": *.sh with bash, *.py with
# Debian's python3, *.mjs with node. They find the programs through VORN_BIN_DIR and PATH; a script
# that cannot run here (a capture without root) exits with 77, which CTest shows as skipped.
function(vorn_integration_tests dir)
  file(GLOB scripts CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*_test.sh ${PROJECT_SOURCE_DIR}/${dir}/*_test.py
       ${PROJECT_SOURCE_DIR}/${dir}/*_test.mjs)
  foreach(s IN LISTS scripts)
    get_filename_component(n ${s} NAME)
    get_filename_component(ext ${s} EXT)
    if(ext STREQUAL ".sh")
      set(cmd bash ${s})
    elseif(ext STREQUAL ".py")
      set(cmd /usr/bin/python3 ${s})
    else()
      set(cmd node ${s})
    endif()
    add_test(NAME integration.${n} COMMAND ${cmd} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
    set_tests_properties(integration.${n} PROPERTIES LABELS integration TIMEOUT 600 SKIP_RETURN_CODE 77
      ENVIRONMENT "VORN_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR};PATH=${CMAKE_BINARY_DIR}/bin:$ENV{PATH}")
  endforeach()
endfunction()

# The target that builds every unit-test program (the sanitizer pass builds only this).
function(vorn_finish_unit_tests)
  get_property(t GLOBAL PROPERTY VORN_UNIT_TEST_TARGETS)
  add_custom_target(vorn_unit_tests)
  if(t)
    add_dependencies(vorn_unit_tests ${t})
  endif()
endfunction()
