# Run by CPack once the files are staged, before the packages are made: strips every executable as
# Debian's own tools do, debug symbols and the .comment and .note sections alike.
if(NOT CPACK_PALISADE_STRIP)
    message(FATAL_ERROR "no strip program was found when the build was configured")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${CPACK_PALISADE_STRIP}" --remove-section=.comment --remove-section=.note
                                "${file}"
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "could not strip ${file}")
        endif()
    endif()
endforeach()
