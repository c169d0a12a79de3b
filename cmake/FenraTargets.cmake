# fenra_folder_library(<target> [DEPS <targets>...])
# One library per source folder, built from the folder's own .cpp files; a
# folder without sources yet is an INTERFACE library so dependants can name it.
function(fenra_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(has_cpp FALSE)
  foreach(s ${sources})
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# fenra_bin_data(<target> <source folder> <name> <glob>...)
# Copies the files matching the globs (sub-folders kept) from the source folder
# into build/bin/<name>, where the program and the tests look for them beside
# their binaries. A file is copied again when it changes; <target> and whatever
# links it are built only after the copy.
function(fenra_bin_data target source_dir name)
  set(outputs)
  foreach(pattern ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${source_dir} ${source_dir}/${pattern})
    foreach(rel ${files})
      set(out ${FENRA_BIN_DIR}/${name}/${rel})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source_dir}/${rel} ${out}
        DEPENDS ${source_dir}/${rel}
        COMMENT "Copying ${name}/${rel}")
      list(APPEND outputs ${out})
    endforeach()
  endforeach()
  add_custom_target(${target}_${name}_data ALL DEPENDS ${outputs})
  add_dependencies(${target} ${target}_${name}_data)
endfunction()

# fenra_tests(<folder> [WIDGETS] LIBS <targets>... [KEYCHAIN <tst names>...])
# Every tst_*.cpp in the calling folder becomes one GoogleTest executable linked
# with the given libraries and the shared test support; each test case is one
# CTest test, run headless. WIDGETS gives the tests a QApplication. The
# programs named after KEYCHAIN run on a private session bus with an unlocked
# keyring of their own (tests/support/with-keyring.sh).
function(fenra_tests folder)
  cmake_parse_arguments(ARG "WIDGETS" "" "LIBS;KEYCHAIN" ${ARGN})
  set(support fenra_testsupport)
  if(ARG_WIDGETS)
    set(support fenra_widgettestsupport)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${folder}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} ${support})
    if(name IN_LIST ARG_KEYCHAIN)
      # gtest_discover_tests runs the program (listing and tests) through it.
      set_target_properties(${exe} PROPERTIES
        CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with-keyring.sh)
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${FENRA_BIN_DIR}
      PROPERTIES ENVIRONMENT "${FENRA_TEST_ENV}" TIMEOUT 600)
  endforeach()
endfunction()
