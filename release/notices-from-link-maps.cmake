# THIRD-PARTY-NOTICES for the Windows programs: the linker writes a map of
# each program, and write-third-party-notices.cmake finds in the maps the
# runtime archives that contributed and writes their licences. Installed
# beside the README, so that every zip carries it. The top-level
# CMakeLists.txt includes this for every Windows build.
set(LISTER_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES)
set(link_maps "")
foreach(program acctlist clublist)
    set(map ${CMAKE_BINARY_DIR}/${program}.map)
    target_link_options(${program} PRIVATE LINKER:-Map=${map})
    list(APPEND link_maps ${map})
endforeach()
add_custom_command(OUTPUT ${LISTER_NOTICES}
    COMMAND ${CMAKE_COMMAND} "-DMAPS=${link_maps}" -DBINARY_DIR=${CMAKE_BINARY_DIR}
            -DOUTPUT=${LISTER_NOTICES} "-DPRODUCT=acctlist and clublist ${PROJECT_VERSION}"
            -P ${CMAKE_CURRENT_LIST_DIR}/write-third-party-notices.cmake
    DEPENDS acctlist clublist ${CMAKE_CURRENT_LIST_DIR}/write-third-party-notices.cmake
    COMMENT "Writing THIRD-PARTY-NOTICES from the link maps"
    VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS ${LISTER_NOTICES})
install(FILES ${LISTER_NOTICES} DESTINATION .)
