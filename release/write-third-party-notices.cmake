# Writes THIRD-PARTY-NOTICES: the licences of the runtime code that the
# linker put into the Windows programs. The archives come from the linker's
# maps (the members it included to satisfy a reference); each archive's
# Debian package gives the notice, its version and its licence text as the
# package ships it under /usr/share/doc. An archive of no known package
# fails the build rather than ship without its notice.
#
# cmake -DMAPS=a.map;b.map -DBINARY_DIR=<build> -DOUTPUT=<file>
#       -DPRODUCT=<name and version> -P write-third-party-notices.cmake

set(archives "")
foreach(map IN LISTS MAPS)
    file(STRINGS ${map} lines REGEX "^[^ \t].*\\.a\\(")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "\\(.*" "" archive "${line}")
        # The project's own archives are named relative to the link's
        # directory, or lie in the build tree.
        if(IS_ABSOLUTE ${archive})
            file(REAL_PATH ${archive} archive)
            string(FIND "${archive}" "${BINARY_DIR}/" own)
            if(NOT own EQUAL 0)
                list(APPEND archives ${archive})
            endif()
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES archives)
list(SORT archives)
if(NOT archives)
    message(FATAL_ERROR "no runtime archives in the link maps ${MAPS}")
endif()

# Package of each archive, and the archives of each package.
set(packages "")
foreach(archive IN LISTS archives)
    execute_process(COMMAND dpkg-query -S ${archive}
        OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    if(NOT status EQUAL 0 OR NOT package MATCHES "^(mingw-w64-|gcc-mingw-w64-)")
        message(FATAL_ERROR "${archive} is linked into the programs, but belongs to no package with a known notice (${owner})")
    endif()
    list(APPEND packages ${package})
    get_filename_component(name ${archive} NAME)
    list(APPEND archives_of_${package} ${name})
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

set(text "Third-party notices for ${PRODUCT}\n\n")
string(APPEND text "Each program contains parts of the runtime libraries below, linked in\n")
string(APPEND text "statically. Their licences follow, as the Debian packages that provided\n")
string(APPEND text "them ship them.\n")
foreach(package IN LISTS packages)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
        OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
    file(READ /usr/share/doc/${package}/copyright copyright)
    string(JOIN " " names ${archives_of_${package}})
    if(package MATCHES "^gcc-")
        # libgcc: GPL version 3 with the GCC Runtime Library Exception, which
        # lets programs that GCC compiled carry it under their own terms.
        string(FIND "${copyright}" "GCC RUNTIME LIBRARY EXCEPTION" start)
        if(start EQUAL -1)
            message(FATAL_ERROR "no GCC Runtime Library Exception in /usr/share/doc/${package}/copyright")
        endif()
        string(SUBSTRING "${copyright}" ${start} -1 tail)
        # It ends with its section 2, "No Weakening of GCC Copyleft".
        string(REGEX MATCH "^.*No Weakening of GCC Copyleft\\.\n\n[^\n]+(\n[^\n]+)*" exception "${tail}")
        if(NOT exception)
            message(FATAL_ERROR "the GCC Runtime Library Exception in /usr/share/doc/${package}/copyright has no section 2")
        endif()
        set(title "GCC runtime library (libgcc)")
        set(licence "Licensed under the GNU General Public License, version 3, with the GCC\n")
        string(APPEND licence "Runtime Library Exception, version 3.1:\n\n${exception}\n")
    else()
        set(title "MinGW-w64 runtime")
        set(licence "${copyright}")
    endif()
    string(APPEND text "\n\n== ${title}\n")
    string(APPEND text "Debian package: ${package} ${version}\n")
    string(APPEND text "Archives: ${names}\n\n")
    string(APPEND text "${licence}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
