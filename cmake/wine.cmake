# Running a Windows build's tests under Wine, in a throwaway prefix of the
# build's own. The wine_prefix fixture (tests/CMakeLists.txt) creates the
# prefix and keeps one wineserver for the whole test run.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(wine_loader_names wine64)
    set(wine_server_names wineserver64 wineserver)
else()
    set(wine_loader_names wine)
    set(wine_server_names wineserver32 wineserver)
endif()
# Debian's /usr/bin/wine picks a 32-bit loader when one is installed: take
# the loader of the build's own word size.
find_program(WINE_LOADER NAMES ${wine_loader_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINE_SERVER NAMES ${wine_server_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)

set(WINE_TESTS OFF)
if(WINE_LOADER AND WINE_SERVER AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(WINE_TESTS ON)
    set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    set(WINE_TESTS ON)
endif()
