# Test collection.
#   tests/<layer>/<name>_test.cpp         one GoogleTest program each, run natively and,
#                                         for portable layers, in the big-endian cross build.
#   tests/<layer>/<name>_native_test.cpp  native only (may compare against OpenSSL).
#   tests/e2e/test_*.py, tools/**/test_*.py
#                                         Python programs driving the real binary and the
#                                         test servers; native only.
if(KW_PORTABLE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(KW_GTEST_MAIN gtest_main)
  foreach(t gtest gtest_main)
    get_target_property(inc ${t} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${t} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${inc}")
  endforeach()
else()
  find_package(GTest REQUIRED)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  set(KW_GTEST_MAIN GTest::gtest_main)
endif()

# One test folder per floor; a test links only its own floor and those below.

foreach(layer IN LISTS KW_FLOORS)
  file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*_test.cpp)
  foreach(f IN LISTS test_files)
    get_filename_component(name ${f} NAME_WE)
    set(native_only OFF)
    if(name MATCHES "_native_test$")
      set(native_only ON)
    endif()
    if(KW_PORTABLE AND native_only)
      continue()
    endif()
    set(target ${layer}_${name})
    add_executable(${target} ${f})
    target_link_libraries(${target} PRIVATE kw_${layer} ${KW_GTEST_MAIN})
    target_compile_options(${target} PRIVATE ${KW_WARNINGS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      KW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KW_TEST_DIR="${CMAKE_SOURCE_DIR}/tests/${layer}")
    if(NOT KW_PORTABLE)
      target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
    endif()
    add_test(NAME ${layer}.${name} COMMAND ${target})
    set_tests_properties(${layer}.${name} PROPERTIES LABELS "unit;${layer}" TIMEOUT 600)
  endforeach()
endforeach()

if(NOT KW_PORTABLE)
  find_program(KW_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  file(GLOB_RECURSE py_tests CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py ${CMAKE_SOURCE_DIR}/tools/test_*.py)
  foreach(f IN LISTS py_tests)
    get_filename_component(name ${f} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    string(REGEX REPLACE "/[^/]*$" "" reldir ${rel})
    string(REPLACE "/" "." group ${reldir})
    string(REGEX REPLACE "^tests\\." "" group ${group})
    add_test(NAME ${group}.${name} COMMAND ${KW_PYTHON} ${f})
    set_tests_properties(${group}.${name} PROPERTIES
      LABELS "e2e" TIMEOUT 900
      ENVIRONMENT "KW_BIN=$<TARGET_FILE:kettlewire>;KW_SOURCE_DIR=${CMAKE_SOURCE_DIR};KW_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/e2e:${CMAKE_SOURCE_DIR}/tools/testdc;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

# The avatar decoder's native comparison links libjpeg-turbo as its reference.
if(TARGET gui_jpeg_native_test)
  find_package(JPEG REQUIRED)
  target_link_libraries(gui_jpeg_native_test PRIVATE JPEG::JPEG)
endif()
