# One INTERFACE target carries the language level, warnings and Qt switches;
# every target of the project links it.
add_library(velbrin_flags INTERFACE)
# The standard is set for the whole project (CMAKE_CXX_STANDARD), so that
# compile_commands.json carries it for clangd and clang-tidy.
target_compile_options(velbrin_flags INTERFACE -Wall -Wextra -pedantic
    # Qt's logging macros take an empty argument list, which clang's -pedantic flags.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-gnu-zero-variadic-macro-arguments>)
target_compile_definitions(velbrin_flags INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
)
if(VELBRIN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELBRIN_FUZZ needs clang's libFuzzer: configure with CC=clang CXX=clang++")
endif()
# Fuzzing builds everything with the sanitizers too, so that a fault the fuzzer
# reaches stops the run at the faulty access, not somewhere later.
if(VELBRIN_SANITIZE OR VELBRIN_FUZZ)
    target_compile_options(velbrin_flags INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velbrin_flags INTERFACE -fsanitize=address,undefined)
    # For the few tests that take away what the sanitizers' runtime needs.
    target_compile_definitions(velbrin_flags INTERFACE VELBRIN_SANITIZED)
endif()
# ThreadSanitizer cannot share a program with AddressSanitizer. It needs a Qt
# built with it too: Qt's mutexes and semaphores are futexes it cannot see
# otherwise, and every queued call between threads shows as a race.
if(VELBRIN_SANITIZE_THREAD)
    if(VELBRIN_SANITIZE OR VELBRIN_FUZZ)
        message(FATAL_ERROR "VELBRIN_SANITIZE_THREAD cannot be combined with VELBRIN_SANITIZE or VELBRIN_FUZZ")
    endif()
    target_compile_options(velbrin_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(velbrin_flags INTERFACE -fsanitize=thread)
endif()
if(VELBRIN_FUZZ)
    # Coverage feedback from every library; only the fuzz targets link
    # libFuzzer's main (fuzz/CMakeLists.txt).
    target_compile_options(velbrin_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
