# One INTERFACE target carries the language level, warnings and Qt switches;
# every target of the project links it.
add_library(velbrin_flags INTERFACE)
target_compile_features(velbrin_flags INTERFACE cxx_std_17)
target_compile_options(velbrin_flags INTERFACE -Wall -Wextra -pedantic)
target_compile_definitions(velbrin_flags INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
)
if(VELBRIN_SANITIZE)
    target_compile_options(velbrin_flags INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velbrin_flags INTERFACE -fsanitize=address,undefined)
endif()
