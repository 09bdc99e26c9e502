# parlino_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>]
#                  [ENV <VAR=value...>] [LABELS <labels...>] [RUN_SERIAL])
#
# Every test gets its own HOME and XDG folders under the build tree (so it never
# touches the developer's settings, keyring entries aside), the offscreen Qt
# platform and a time limit.
# One setup step empties every test home before the tests of a run start.
if(NOT TEST parlino_test_homes_setup)
  add_test(NAME parlino_test_homes_setup
    COMMAND sh -c "rm -rf '${CMAKE_BINARY_DIR}/tests/home' && mkdir -p '${CMAKE_BINARY_DIR}/tests/home'")
  set_tests_properties(parlino_test_homes_setup PROPERTIES FIXTURES_SETUP parlino_test_homes)
endif()

function(parlino_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(PARLINO_ASAN OR PARLINO_TSAN)
    # Sanitized code runs several times slower; the limits are for hangs.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_link_libraries(${name} PRIVATE parlino_options Qt6::Test ${T_LIBS})
  # The keyring and sound modules the code under test loads on first use.
  add_dependencies(${name} parlino_modules)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set(home ${CMAKE_BINARY_DIR}/tests/home/${name})
  set(sanitizer_env "")
  if(PARLINO_TSAN)
    # QProcess's children started by a fork ThreadSanitizer follows (see the file).
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TsanSpawn.cpp)
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    # Qt's own hand-offs between threads are invisible to ThreadSanitizer (see
    # the file); the test forks for every program it starts, while its
    # threads run.
    set(sanitizer_env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:die_after_fork=0:second_deadlock_stack=1;")
  endif()
  # The runtime folder must exist and be private before Qt looks at it.
  add_test(NAME ${name} COMMAND sh -c "mkdir -p '${home}/run' && chmod 700 '${home}/run' && exec \"$0\" \"$@\"" $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    FIXTURES_REQUIRED parlino_test_homes
    ENVIRONMENT "${sanitizer_env}HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/run;QT_QPA_PLATFORM=offscreen;PARLINO_BIN_DIR=${CMAKE_BINARY_DIR}/bin;PARLINO_MODULE_DIR=${CMAKE_BINARY_DIR}/bin;PARLINO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${T_ENV}")
  # Every test carries the label of its folder (tests/chat: "chat"), so
  # `ctest -L chat` runs one subsystem's tests.
  get_filename_component(folder_label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_tests_properties(${name} PROPERTIES LABELS "${folder_label};${T_LABELS}")
  if(T_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
