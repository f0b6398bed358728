# The commit the source is, and the time stamp that goes into the Windows
# programs and the zips, so that one commit always builds the same bytes:
# SOURCE_DATE_EPOCH when the caller sets it, else the committer time of the
# commit checked out, else a fixed time. The commit counts only when the
# source is the top of its own work tree: a copy inside another project's
# checkout (vendored, or exported with git archive) would otherwise take
# that project's last commit, and change with every commit of it.

set(LISTER_SOURCE_COMMIT "")
set(commit_time "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE work_tree OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_status ERROR_QUIET)
    set(own_checkout OFF)
    if(git_status EQUAL 0 AND NOT work_tree STREQUAL "")
        file(REAL_PATH ${work_tree} work_tree)
        file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
        if(work_tree STREQUAL source_dir)
            set(own_checkout ON)
        endif()
    endif()
    if(own_checkout)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H:%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE git_status ERROR_QUIET)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(git_status EQUAL 0 AND commit MATCHES "^([0-9a-f]+):([0-9]+)$")
            set(LISTER_SOURCE_COMMIT ${CMAKE_MATCH_1})
            set(commit_time ${CMAKE_MATCH_2})
            # A new commit or checkout configures again, for its own.
            if(EXISTS ${git_dir}/logs/HEAD)
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
            endif()
        endif()
    endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(LISTER_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(commit_time)
    set(LISTER_SOURCE_DATE_EPOCH ${commit_time})
else()
    set(LISTER_SOURCE_DATE_EPOCH 1767225600) # 2026-01-01 00:00:00 UTC
endif()
if(NOT LISTER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${LISTER_SOURCE_DATE_EPOCH}")
endif()

# The MinGW-w64 linker writes SOURCE_DATE_EPOCH, when it is set, as the
# programs' link time.
if(MINGW)
    set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LISTER_SOURCE_DATE_EPOCH})
endif()
