# Run by CPack after it made the zips (CPACK_POST_BUILD_SCRIPTS): makes each
# zip again from the same staged files, so that one commit always gives the
# same bytes. CPack's own zip takes the files' order from the directory and
# records each file's access and change times, its owner and the modes that
# the caller's umask left. Here every entry gets the time stamp of the build
# (CPACK_LISTER_SOURCE_DATE_EPOCH) and a fixed mode (755 for folders and
# programs, signed or not, 644 for the rest), the entries come in sorted
# order, and nothing else of the files is kept.

find_program(ZIP zip REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(top ${package} NAME_WLE)
    set(staged ${CPACK_TOPLEVEL_DIRECTORY}/${top})
    if(NOT IS_DIRECTORY ${staged})
        message(FATAL_ERROR "no staged files for ${package} in ${staged}")
    endif()
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${CPACK_TOPLEVEL_DIRECTORY} ${staged}/*)
    list(SORT entries)
    string(JOIN "\n" listing ${entries})
    file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/${top}.entries "${listing}\n")
    foreach(entry IN LISTS entries)
        set(path ${CPACK_TOPLEVEL_DIRECTORY}/${entry})
        if(IS_DIRECTORY ${path} OR entry MATCHES "\\.exe$")
            file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
    execute_process(
        COMMAND touch -h -d @${CPACK_LISTER_SOURCE_DATE_EPOCH} ${entries}
        WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package})
    # zip writes local times: UTC makes them the same everywhere. -X keeps
    # no owners or further times; -@ takes the entries in the given order.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP} -X -q ${package} -@
        INPUT_FILE ${CPACK_TOPLEVEL_DIRECTORY}/${top}.entries
        WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
