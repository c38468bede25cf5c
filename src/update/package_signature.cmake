# Package signatures (Ed25519, libsodium): plain C++ without Qt, shared by
# the app's update and the external updater, which builds alone for
# Windows (QYV_UPDATER_ONLY). Included from src/update and from the
# updater-only build.
if(TARGET package_signature)
    return()
endif()

# The public halves of the keys that sign releases. A list, so that a key
# can be rotated: a package signed by any listed key verifies. Empty, no
# package verifies and every update goes to the browser.
set(QYV_UPDATE_PUBLIC_KEYS "" CACHE STRING
    "Base64 raw Ed25519 public keys (32 bytes each, separated by ;) that update packages may be signed with")
foreach(key IN LISTS QYV_UPDATE_PUBLIC_KEYS)
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
        message(FATAL_ERROR "QYV_UPDATE_PUBLIC_KEYS: \"${key}\" is not the Base64 of a 32-byte public key")
    endif()
endforeach()
set(QYV_UPDATE_PUBLIC_KEYS_TEXT "${QYV_UPDATE_PUBLIC_KEYS}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_signature_keys.h.in
    ${CMAKE_BINARY_DIR}/generated/package_signature/package_signature_keys.h @ONLY)

# libsodium: pkg-config on Linux; elsewhere SODIUM_INCLUDE_DIR and
# SODIUM_LIBRARY (found, or given). On Windows it must be a static library:
# the updater's copy runs from a temporary folder without DLLs beside it.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    set(QYV_SODIUM PkgConfig::SODIUM)
else()
    find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
    find_library(SODIUM_LIBRARY NAMES libsodium.a sodium libsodium REQUIRED)
    if(SODIUM_LIBRARY MATCHES "\\.dll\\.a$|\\.dll$")
        message(FATAL_ERROR "qyv_updater needs a static libsodium, not ${SODIUM_LIBRARY}")
    endif()
    add_library(qyv_sodium INTERFACE)
    target_include_directories(qyv_sodium INTERFACE ${SODIUM_INCLUDE_DIR})
    target_link_libraries(qyv_sodium INTERFACE ${SODIUM_LIBRARY})
    target_compile_definitions(qyv_sodium INTERFACE SODIUM_STATIC)
    set(QYV_SODIUM qyv_sodium)
endif()

add_library(package_signature STATIC
    ${CMAKE_CURRENT_LIST_DIR}/package_signature.h ${CMAKE_CURRENT_LIST_DIR}/package_signature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_signing.h ${CMAKE_CURRENT_LIST_DIR}/package_signing.cpp)
target_include_directories(package_signature PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    PRIVATE ${CMAKE_BINARY_DIR}/generated/package_signature)
target_link_libraries(package_signature PUBLIC ${QYV_SODIUM})
set_target_properties(package_signature PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
if(WIN32)
    set_property(TARGET package_signature PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()
