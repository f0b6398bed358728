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
    # The PE flags that the platform's own linker sets for a console
    # program: relocatable (ASLR), no execution of data, no compatibility
    # shims for terminal servers; on 64-bit, ASLR over the whole address
    # space.
    add_link_options(-Wl,--dynamicbase,--nxcompat,--tsaware)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        add_link_options(-Wl,--high-entropy-va)
    endif()
    # Nothing the programs do not use: each function in a section of its
    # own, so that the linker drops the sections nothing refers to (among
    # them the compiler's ident string in every object).
    target_compile_options(lister_options INTERFACE -ffunction-sections)
    target_link_options(lister_options INTERFACE -Wl,--gc-sections)
    # On 32-bit Windows the DWARF unwind tables serve only C++ exceptions,
    # which the programs do not use; Windows itself never reads them. (The
    # 64-bit tables are Windows's own, and stay.)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_compile_options(lister_options INTERFACE -fno-asynchronous-unwind-tables)
    endif()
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
