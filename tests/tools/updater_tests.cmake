# The external updater's tests: plain C++, so the same programs build for
# Linux and for Windows (run there under wine). The tests find the updater
# and the stand-in program beside themselves.
add_executable(updater_probe ${CMAKE_CURRENT_LIST_DIR}/updater_probe.cpp)
# One program of the updater's tests, split by flow.
add_executable(tools_updater
    ${CMAKE_CURRENT_LIST_DIR}/tst_updater.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tst_updater_arguments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tst_updater_unzip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tst_updater_mirror.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tst_updater_refusals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_test_support.h
    ${CMAKE_CURRENT_LIST_DIR}/updater_check.h)
target_include_directories(tools_updater PRIVATE ${CMAKE_SOURCE_DIR}/src/platform)
target_link_libraries(tools_updater PRIVATE qyv_updater_core)
add_dependencies(tools_updater qyv_updater updater_probe)
set_target_properties(tools_updater updater_probe PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
if(WIN32)
    target_link_libraries(tools_updater PRIVATE shell32 ole32)
    set_property(TARGET tools_updater updater_probe PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    if(MINGW)
        target_link_options(tools_updater PRIVATE -static)
        target_link_options(updater_probe PRIVATE -static)
    endif()
endif()
add_test(NAME tools_updater COMMAND tools_updater)
set_tests_properties(tools_updater PROPERTIES TIMEOUT 300)
# The failure notes the updater leaves go to a data folder of the test's
# own, never the user's (~/.local/share), nor into the stand-in profile a
# test points HOME at, which is gone by the time a later test fails.
if(NOT WIN32)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/home/tools_updater)
    set_tests_properties(tools_updater PROPERTIES ENVIRONMENT
        "HOME=${CMAKE_BINARY_DIR}/tests/home/tools_updater;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/tests/data/tools_updater")
endif()

# Under wine, which has no PowerShell, the self-update's hand-off goes
# through this stand-in (scripts/wine-test installs it into the prefix).
if(WIN32 AND MINGW)
    add_executable(powershell_standin ${CMAKE_CURRENT_LIST_DIR}/powershell_standin.cpp)
    set_target_properties(powershell_standin PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(powershell_standin PRIVATE shell32)
    target_link_options(powershell_standin PRIVATE -static)
endif()
