# qyv_add_test(<name> SOURCES ... LIBS ...): one Qt Test executable and its
# ctest entry, run on the offscreen platform with the sanitizer settings and
# a history folder, a settings folder and (outside Windows) a home folder of
# its own (never the user's). The home folder holds Qt's test-mode caches
# (~/.qttest): shared, the picture cache of one test program answered
# another's requests.
# On Windows the test's settings folder is its LOCALAPPDATA, and a mingw-w64
# build ends once main returns (tests/support/windows_test_env.cpp).
# SECRET_SERVICE runs the test in a D-Bus session of its own with a real
# Secret Service (tests/support/with_secret_service.sh); on Windows the
# system's credential store answers.
function(qyv_add_test name)
    cmake_parse_arguments(T "SECRET_SERVICE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    qt_add_executable(${name} ${T_SOURCES})
    if(WIN32)
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/windows_test_env.cpp)
        # mingw-w64: the program ends once main returns (windows_test_env.cpp).
        if(MINGW)
            target_link_options(${name} PRIVATE "-Wl,--wrap=main")
        endif()
    endif()
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # On Windows the credential store is the system's own (wine's under wine).
    if(T_SECRET_SERVICE AND NOT WIN32)
        add_test(NAME ${name} COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/with_secret_service.sh $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    # Wine hands no HOME to a Windows program, and with a HOME of its own
    # (and no WINEPREFIX) wine would make a whole prefix in each.
    if(WIN32)
        set(environment "QYV_TEST_LOCALAPPDATA=${CMAKE_BINARY_DIR}/tests/config/${name};")
    else()
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/home/${name})
        set(environment "HOME=${CMAKE_BINARY_DIR}/tests/home/${name};")
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${environment}QYV_DATA_DIR=${CMAKE_BINARY_DIR}/tests/data/${name};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/tests/config/${name};QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    # The system's credential store is one for every program (under wine,
    # the prefix's): tests that use it take turns there.
    if(T_SECRET_SERVICE AND WIN32)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK credential_store)
    endif()
endfunction()
