# Compiler and linker settings shared by every target.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra -Wpedantic)
elseif(MSVC)
    add_compile_options(/W4)
endif()

# The programs use the C runtime only: no exceptions, no RTTI, nothing of
# the C++ library, so nothing of it needs loading when they run.
add_library(lister_options INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(lister_options INTERFACE -fno-exceptions -fno-rtti)
elseif(MSVC)
    target_compile_options(lister_options INTERFACE /GR- /EHs-c-)
endif()

if(MINGW)
    # The programs print with msvcrt's own printf, not MinGW's replacement.
    # libstdc++'s configuration header switches the replacement on for any
    # source that includes a C++ header before <stdio.h>, so <stdio.h> is
    # read first, with the replacement off.
    target_compile_definitions(lister_options INTERFACE __USE_MINGW_ANSI_STDIO=0)
    target_compile_options(lister_options INTERFACE -include stdio.h)
    # Everything else linked in statically, so that a program needs no DLL
    # beyond the system's own; symbols stripped.
    add_link_options(-static $<$<NOT:$<CONFIG:Debug>>:-s>)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
    # Drop libstdc++ and libm from the programs' needed libraries when they
    # call nothing in them.
    add_link_options(-Wl,--as-needed)
endif()

option(LISTER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(LISTER_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
