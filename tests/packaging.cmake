# The installed form of the tool: the window's --version without a display, the bash completion
# and the manual page against what the command line knows, and the Debian package. The package is
# checked in the normal build only: the sanitizer build's executables are not what a package ships.
if(TARGET palisade)
    add_test(NAME palisade_version_without_display
             COMMAND bash -c "test \"$(\"$0\" --version)\" = \"palisade ${PROJECT_VERSION}\"" $<TARGET_FILE:palisade>)
    set_tests_properties(palisade_version_without_display PROPERTIES
        ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:;QT_QPA_PLATFORM=unset:")
endif()

if(TARGET palisade-cli)
    add_test(NAME palisade_cli_completion_and_manual
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_cli_docs.sh
                     ${PROJECT_SOURCE_DIR}/cli/palisade-cli.bash-completion ${PROJECT_SOURCE_DIR}/cli/palisade-cli.1
                     $<TARGET_FILE:palisade-cli>)
endif()

if(NOT PALISADE_SANITIZE)
    set(palisade_packaged_executables palisade-bus-emulator)
    foreach(exe IN ITEMS palisade palisade-cli)
        if(TARGET ${exe})
            list(APPEND palisade_packaged_executables ${exe})
        endif()
    endforeach()
    add_test(NAME debian_package
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_package.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                     ${palisade_packaged_executables})
    set_tests_properties(debian_package PROPERTIES TIMEOUT 600)
endif()
