# BUILD-INFO: what a Windows build is, for a zip to say of itself and for
# release/verify.sh to rebuild it from. One "key: value" per line: the
# project, its version, the preset, the commit, the time stamp, and the
# Debian packages (with their versions) that made the bytes. Written when
# the build is configured, and installed beside the README.

set(LISTER_BUILD_INFO ${CMAKE_BINARY_DIR}/BUILD-INFO)
string(REPLACE "_" "-" debian_arch ${CMAKE_SYSTEM_PROCESSOR})
set(tool_packages
    g++-mingw-w64-${debian_arch}-posix gcc-mingw-w64-${debian_arch}-posix
    gcc-mingw-w64-${debian_arch}-posix-runtime mingw-w64-${debian_arch}-dev
    binutils-mingw-w64-${debian_arch} cmake zip osslsigncode)

set(commit ${LISTER_SOURCE_COMMIT})
if(NOT commit)
    set(commit "none (not built from a checkout of its own)")
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${LISTER_SOURCE_DATE_EPOCH})
string(TIMESTAMP stamp_text "%Y-%m-%dT%H:%M:%SZ" UTC)
if(saved_epoch STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
else()
    set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
endif()

set(text "project: ${PROJECT_NAME}\n")
string(APPEND text "version: ${PROJECT_VERSION}\n")
string(APPEND text "preset: ${LISTER_PRESET}\n")
string(APPEND text "commit: ${commit}\n")
string(APPEND text "source-date-epoch: ${LISTER_SOURCE_DATE_EPOCH} (${stamp_text})\n")
foreach(package IN LISTS tool_packages)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
        OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR version STREQUAL "")
        set(version "not installed")
    endif()
    string(APPEND text "package: ${package} ${version}\n")
endforeach()
file(CONFIGURE OUTPUT ${LISTER_BUILD_INFO} CONTENT "${text}" @ONLY)
install(FILES ${LISTER_BUILD_INFO} DESTINATION .)
