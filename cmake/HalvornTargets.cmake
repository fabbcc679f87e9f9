# Helpers that give every layer the same shape:
#   halvorn_library(NAME DIR <dir> DEPS <targets...>)   static library of all sources under <dir>
#   halvorn_tests(NAME DIR <dir> LABEL <area> DEPS <targets...>)  one gtest executable of <dir>/*_test.cpp
#   halvorn_subdirectories()   adds every direct sub-folder that has a CMakeLists.txt

# Precompiled headers of the heavy outside headers (CI's clean builds; dev builds rely on ccache).
# Every target reuses one of two headers built once (libraries, and tests with gtest): a header
# per target costs about 170 MB of disk each and filled CI machines.
function(halvorn_pch_holder holder)
  if(NOT TARGET ${holder})
    set(stub ${CMAKE_BINARY_DIR}/pch/${holder}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Holds the shared precompiled header.\n")
    endif()
    add_library(${holder} OBJECT ${stub})
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${holder} PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json ${ARGN})
    target_precompile_headers(${holder} PRIVATE
      <QtCore/QString> <QtCore/QObject> <QtCore/QVariant> <nlohmann/json.hpp> <QCoro/QCoroTask>
      <functional> <memory> <optional> <string> <vector>)
    if(ARGN)
      target_precompile_headers(${holder} PRIVATE <gtest/gtest.h>)
    endif()
  endif()
endfunction()

function(halvorn_pch target)
  if(HALVORN_PCH)
    # Most targets have nothing for moc, and loading the header into their empty moc file costs
    # as much as a real source; the few real moc files parse their own includes.
    get_target_property(bin ${target} BINARY_DIR)
    set_source_files_properties(${bin}/${target}_autogen/mocs_compilation.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    if(ARGN)
      halvorn_pch_holder(halvorn_pch_tests GTest::gtest)
      target_precompile_headers(${target} REUSE_FROM halvorn_pch_tests)
    else()
      halvorn_pch_holder(halvorn_pch_libs)
      target_precompile_headers(${target} REUSE_FROM halvorn_pch_libs)
    endif()
  endif()
endfunction()

# Files of one target share heavy headers (Qt, json, coroutines, gtest, the fake service):
# compiling them in batches saves the repeated parsing and, above all, the code generated again
# in every file for the same inline functions. One batch per target is the cheapest.
function(halvorn_batches target enabled)
  if(enabled)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVORN_UNITY_BATCH})
    # A batch includes its sources, so GCC takes each one for a header and warns about every
    # anonymous-namespace type a coroutine frame or test fixture uses.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(halvorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

function(halvorn_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Sources of <dir> matching the patterns, leaving out sub-folders that have their own
# CMakeLists.txt: those are targets of their own (the parent adds them with
# halvorn_subdirectories()).
function(halvorn_own_sources out dir)
  set(patterns)
  foreach(pattern ${ARGN})
    list(APPEND patterns ${dir}/${pattern})
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(list_file ${nested})
    get_filename_component(sub ${list_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${sub}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# moc runs only for targets whose own files declare meta-objects: scanning and compiling the
# empty moc file of every other target cost about as much as a small library.
function(halvorn_automoc_if_needed target)
  foreach(src ${ARGN})
    if(src MATCHES "\\.(h|cpp)$")
      file(STRINGS ${src} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(hits)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

function(halvorn_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  halvorn_own_sources(sources ${ARG_DIR} *.cpp *.h)
  add_library(${name} STATIC ${sources})
  halvorn_automoc_if_needed(${name} ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  halvorn_warnings(${name})
  halvorn_pch(${name})
  halvorn_batches(${name} ${HALVORN_UNITY_LIBS})
  set_property(GLOBAL APPEND PROPERTY HALVORN_LIBRARIES ${name})
endfunction()

function(halvorn_tests name)
  cmake_parse_arguments(ARG "" "DIR;LABEL" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  halvorn_own_sources(sources ${ARG_DIR} *_test.cpp *_fixture.cpp *_fixture.h)
  add_executable(${name} ${sources})
  halvorn_automoc_if_needed(${name} ${sources})
  target_link_libraries(${name} PRIVATE test_support ${ARG_DEPS})
  halvorn_warnings(${name})
  halvorn_pch(${name} TESTS)
  halvorn_batches(${name} ${HALVORN_UNITY_TESTS})
  # One ctest entry per executable: starting a Qt application under the sanitizers costs most
  # of a second, so a process per test case would dominate the run.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600)
endfunction()

# The link graph holds the layer map where it can see it: a library under platform/ links
# nothing of app/ or runner/, one under app/core/ links no feature, and one without
# presentation links no QtWidgets. tests/tools checks the includes, which it cannot see.
function(halvorn_relative_dir out target)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

function(halvorn_link_offence out dir dep)
  set(offence "")
  if(dep STREQUAL "Qt6::Widgets")
    if((dir MATCHES "^platform(/|$)" AND NOT dir MATCHES "^platform/widgets(/|$)")
       OR dir MATCHES "^app/core/(models|network|db|crypto|providers|utils|text)(/|$)"
       OR dir MATCHES "^app/features/[^/]+/(.+/)?(data|logic)(/|$)")
      set(offence "widgets outside presentation")
    endif()
  elseif(TARGET ${dep})
    get_target_property(imported ${dep} IMPORTED)
    if(NOT imported)
      halvorn_relative_dir(dep_dir ${dep})
      if(dir MATCHES "^platform(/|$)" AND dep_dir MATCHES "^(app|runner)(/|$)")
        set(offence "platform links the application or the runner")
      elseif(dir MATCHES "^app/core(/|$)" AND dep_dir MATCHES "^app/features(/|$)")
        set(offence "core links a feature")
      endif()
    endif()
  endif()
  set(${out} "${offence}" PARENT_SCOPE)
endfunction()

function(halvorn_check_link_layers)
  get_property(libs GLOBAL PROPERTY HALVORN_LIBRARIES)
  set(offences "")
  foreach(lib ${libs})
    halvorn_relative_dir(dir ${lib})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(NOT deps)
      continue()
    endif()
    foreach(dep ${deps})
      halvorn_link_offence(offence ${dir} ${dep})
      if(offence)
        string(APPEND offences "\n  ${lib} (${dir}) links ${dep}: ${offence}")
      endif()
    endforeach()
  endforeach()
  if(offences)
    message(FATAL_ERROR "Links against the layer map:${offences}")
  endif()
endfunction()

# At the end of the top folder, when every library of the tree exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL halvorn_check_link_layers)
