# Running a Windows build's tests under Wine, in a throwaway prefix of the
# build's own. The wine_prefix fixture (tests/CMakeLists.txt) creates the
# prefix and keeps one wineserver for the whole test run.
#
# A 64-bit build runs under the installed wine64. A 32-bit build runs under
# an installed 32-bit Wine where one runs here; otherwise under Debian's
# 32-bit Wine in qemu user-mode emulation, unpacked into the user's cache by
# cmake/emulated-wine32.sh (check.sh runs it), for kernels that cannot run
# 32-bit programs.

# Debian's /usr/bin/wine picks a 32-bit loader when one is installed: take
# the loader of the build's own word size. The 64-bit server serves both.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(WINE_ARCH win64)
    set(wine_loader_name wine64)
else()
    set(WINE_ARCH win32)
    set(wine_loader_name wine)
endif()
find_program(WINE_SERVER NAMES wineserver64 wineserver32 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)

# No Mono or Gecko installers when the prefix is made.
set(WINE_DLL_OVERRIDES "mscoree,mshtml=")
# Settings of the loader itself, for wine-run.
set(WINE_LOADER_ENVIRONMENT "")

# Whether a loader starts here: a file that is present may still be of a
# word size that this kernel cannot run.
function(wine_loader_runs loader result)
    execute_process(COMMAND ${loader} --version
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
    if(status EQUAL 0)
        set(${result} ON PARENT_SCOPE)
    else()
        set(${result} OFF PARENT_SCOPE)
    endif()
endfunction()

set(WINE_LOADER "")
set(WINE_RUNNER_MISSING "")
if(EXISTS /usr/lib/wine/${wine_loader_name})
    wine_loader_runs(/usr/lib/wine/${wine_loader_name} installed_runs)
    if(installed_runs)
        set(WINE_LOADER /usr/lib/wine/${wine_loader_name})
    endif()
endif()
if(NOT WINE_LOADER AND WINE_ARCH STREQUAL win32)
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/emulated-wine32.sh --where
        OUTPUT_VARIABLE default_root OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(WINE32_EMULATED_ROOT ${default_root} CACHE PATH
        "Debian's 32-bit Wine unpacked for qemu user-mode emulation (cmake/emulated-wine32.sh)")
    set(emulated_loader ${WINE32_EMULATED_ROOT}/usr/lib/wine/wine)
    if(EXISTS ${WINE32_EMULATED_ROOT}/.complete)
        wine_loader_runs(${emulated_loader} emulated_runs)
        if(emulated_runs)
            set(WINE_LOADER ${emulated_loader})
            # The wrapper runs the real loader directly: no re-execution
            # of itself at each start.
            set(WINE_LOADER_ENVIRONMENT "export WINELOADERNOEXEC=1")
            # Wine's multi-threaded background programs crash under qemu,
            # and a console program needs none of them.
            string(APPEND WINE_DLL_OVERRIDES ";services.exe,winemenubuilder.exe,explorer.exe=d")
        endif()
    endif()
    if(NOT WINE_LOADER)
        set(WINE_RUNNER_MISSING "neither an installed 32-bit Wine loader that runs here (/usr/lib/wine/wine) nor Debian's 32-bit Wine under qemu in ${WINE32_EMULATED_ROOT}: set that up with bash cmake/emulated-wine32.sh (as root the first time, as check.sh does)")
    endif()
elseif(NOT WINE_LOADER)
    set(WINE_RUNNER_MISSING "no ${wine_loader_name} loader that runs here in /usr/lib/wine: install Debian's ${wine_loader_name}")
endif()
if(WINE_LOADER AND NOT WINE_SERVER)
    set(WINE_RUNNER_MISSING "no wineserver in /usr/lib/wine: install Debian's wine64")
endif()

set(WINE_TESTS OFF)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(WINE_TESTS ON)
elseif(NOT WINE_RUNNER_MISSING)
    set(WINE_TESTS ON)
    set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    message(STATUS "Windows programs run under ${WINE_LOADER}")
endif()
