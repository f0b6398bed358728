# Running a Windows build's tests under Wine, in a throwaway prefix of the
# build's own: windows_test() registers a test that runs Windows programs,
# and gives it the prefix that the wine_prefix fixture (wine_prefix.sh)
# creates, with one wineserver for the whole test run.
#
# A 64-bit build runs under the installed wine64; a 32-bit build takes the
# first of the roads in wine/README.md that starts.

# The prefix's fixture: made before the first test that needs it, removed
# after the last. Call once, in the directory that holds the tests.
function(wine_prefix_fixture)
    if(NOT WINE_PREFIX)
        return()
    endif()
    add_test(NAME wine_prefix_setup
        COMMAND sh ${PROJECT_SOURCE_DIR}/wine/wine_prefix.sh setup ${CMAKE_CROSSCOMPILING_EMULATOR} ${WINE_PREFIX})
    add_test(NAME wine_prefix_cleanup
        COMMAND sh ${PROJECT_SOURCE_DIR}/wine/wine_prefix.sh cleanup ${CMAKE_CROSSCOMPILING_EMULATOR} ${WINE_PREFIX})
    # The prefix serves both kinds of test.
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS "unit;end-to-end")
    set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS "unit;end-to-end")
endfunction()

# windows_test(NAME LABEL COMMAND ARG...): add_test for a test that runs
# Windows programs, with its label; under Wine it gets the prefix, wherever
# it is registered. A test of the native build is a plain test.
function(windows_test name label)
    add_test(NAME ${name} COMMAND ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS ${label})
    if(WINE_PREFIX)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
    endif()
endfunction()

# Gives the prefix to tests registered otherwise (gtest_add_tests).
function(windows_tests_need_prefix)
    if(WINE_PREFIX AND ARGN)
        set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_prefix)
    endif()
endfunction()

set(WINE_PREFIX "")
set(WINE32_ROAD "")
if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
    return()
endif()

# Debian's /usr/bin/wine picks a 32-bit loader when one is installed: each
# build takes the loader of its own word size. The 64-bit server serves
# both.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(WINE_ARCH win64)
else()
    set(WINE_ARCH win32)
endif()
find_program(WINE_SERVER NAMES wineserver64 wineserver32 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)

# No Mono or Gecko installers when the prefix is made.
set(WINE_DLL_OVERRIDES "mscoree,mshtml=")
# Settings of the loader itself, for wine-run.
set(WINE_LOADER_ENVIRONMENT "")

# Whether a loader starts here, with the environment given after it: a file
# that is present may still be of a word size that this kernel cannot run.
function(wine_loader_runs loader result)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${loader} --version
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
    if(status EQUAL 0)
        set(${result} ON PARENT_SCOPE)
    else()
        set(${result} OFF PARENT_SCOPE)
    endif()
endfunction()

# Whether the kernel itself runs 32-bit x86 programs: Debian's libc6-i386
# interpreter starts, and no binfmt_misc entry hands such programs to an
# emulator behind the kernel's back.
function(kernel_runs_i386 result reason)
    set(${result} OFF PARENT_SCOPE)
    if(NOT EXISTS /lib/ld-linux.so.2)
        set(${reason} "no /lib/ld-linux.so.2 to run 32-bit programs with: install Debian's libc6-i386" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND /lib/ld-linux.so.2 --version
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
    if(NOT status EQUAL 0)
        set(${reason} "the kernel refuses 32-bit programs" PARENT_SCOPE)
        return()
    endif()
    file(GLOB handlers /proc/sys/fs/binfmt_misc/*)
    foreach(handler IN LISTS handlers)
        file(STRINGS ${handler} lines LIMIT_COUNT 2)
        if(lines MATCHES "^enabled;interpreter [^;]*qemu-i386")
            set(${reason} "32-bit programs run here only through binfmt_misc's ${handler}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} ON PARENT_SCOPE)
    set(${reason} "the kernel runs 32-bit programs" PARENT_SCOPE)
endfunction()

set(WINE_LOADER "")
set(WINE_RUNNER_MISSING "")
if(WINE_ARCH STREQUAL win64)
    if(EXISTS /usr/lib/wine/wine64)
        wine_loader_runs(/usr/lib/wine/wine64 installed_runs)
        if(installed_runs)
            set(WINE_LOADER /usr/lib/wine/wine64)
        endif()
    endif()
    if(NOT WINE_LOADER)
        set(WINE_RUNNER_MISSING "no wine64 loader that runs here in /usr/lib/wine: install Debian's wine64")
    endif()
else()
    set(LISTER_WINE32_ROAD auto CACHE STRING
        "How the 32-bit Windows programs run: auto (the first that starts), installed, direct or qemu")
    set_property(CACHE LISTER_WINE32_ROAD PROPERTY STRINGS auto installed direct qemu)
    if(NOT LISTER_WINE32_ROAD MATCHES "^(auto|installed|direct|qemu)$")
        message(FATAL_ERROR "LISTER_WINE32_ROAD is ${LISTER_WINE32_ROAD}: give auto, installed, direct or qemu")
    endif()
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine32-unpacked.sh --where
        OUTPUT_VARIABLE default_root OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(WINE32_UNPACKED_ROOT ${default_root} CACHE PATH
        "Debian's 32-bit Wine unpacked by wine/wine32-unpacked.sh")
    set(unpacked_loader ${WINE32_UNPACKED_ROOT}/usr/lib/wine/wine)
    # What keeps a road from being tried here; empty when nothing does.
    function(road_blocker road result)
        set(blocker "")
        if(road STREQUAL installed)
            if(NOT EXISTS /usr/lib/wine/wine)
                set(blocker "no installed 32-bit Wine")
            endif()
        elseif(NOT EXISTS ${WINE32_UNPACKED_ROOT}/.complete)
            set(blocker "no unpacked 32-bit Wine in ${WINE32_UNPACKED_ROOT}: set it up with bash wine/wine32-unpacked.sh (as root the first time, as check.sh does)")
        elseif(road STREQUAL direct)
            kernel_runs_i386(kernel_runs kernel_reason)
            if(NOT kernel_runs)
                set(blocker "${kernel_reason}")
            endif()
        elseif(NOT EXISTS /usr/bin/qemu-i386)
            set(blocker "no qemu-i386: install Debian's qemu-user")
        endif()
        set(${result} "${blocker}" PARENT_SCOPE)
    endfunction()

    set(roads ${LISTER_WINE32_ROAD})
    if(LISTER_WINE32_ROAD STREQUAL auto)
        set(roads installed direct qemu)
    endif()
    set(why "")
    foreach(road IN LISTS roads)
        road_blocker(${road} blocker)
        if(blocker)
            list(APPEND why "${blocker}")
            continue()
        endif()
        set(loader ${unpacked_loader})
        if(road STREQUAL installed)
            set(loader /usr/lib/wine/wine)
        endif()
        # The unpacked root's wrapper takes its road from the environment.
        wine_loader_runs(${loader} road_runs WINE32_UNPACKED_ROAD=${road})
        if(road_runs)
            set(WINE32_ROAD ${road})
            set(WINE_LOADER ${loader})
            break()
        endif()
        list(APPEND why "the ${road} road's loader ${loader} does not start")
    endforeach()
    list(REMOVE_DUPLICATES why)
    list(JOIN why "; " why)

    if(WINE32_ROAD STREQUAL installed)
        set(why "an installed 32-bit Wine starts")
    elseif(WINE32_ROAD)
        set(WINE_LOADER ${unpacked_loader})
        # The wrapper runs the real loader directly: no re-execution of
        # itself at each start.
        set(WINE_LOADER_ENVIRONMENT "export WINELOADERNOEXEC=1 WINE32_UNPACKED_ROAD=${WINE32_ROAD}")
    endif()
    if(WINE32_ROAD STREQUAL direct)
        set(why "the kernel runs 32-bit programs: Debian's 32-bit Wine, unpacked, without emulation")
    elseif(WINE32_ROAD STREQUAL qemu)
        if(why)
            string(APPEND why ": ")
        endif()
        string(APPEND why "Debian's 32-bit Wine, unpacked, under qemu-i386. qemu keeps one set of thread descriptors for all threads, so a failing or skipping 32-bit test crashes instead of reporting (wine/README.md); rerun it on the win64 build to read its message")
        # Wine's multi-threaded background programs crash under qemu, and a
        # console program needs none of them. Nor the crash debugger, which
        # a crashing test starts: under qemu it hangs, and holds the test's
        # output open.
        string(APPEND WINE_DLL_OVERRIDES ";services.exe,winemenubuilder.exe,explorer.exe,winedbg.exe=d")
    endif()
    if(WINE32_ROAD)
        message(STATUS "32-bit Windows programs run on the ${WINE32_ROAD} road (LISTER_WINE32_ROAD=${LISTER_WINE32_ROAD}): ${why}")
    else()
        set(WINE_RUNNER_MISSING "no road for the 32-bit programs (LISTER_WINE32_ROAD=${LISTER_WINE32_ROAD}): ${why}")
    endif()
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
else()
    message(STATUS "Windows programs cannot run here: ${WINE_RUNNER_MISSING}")
endif()
