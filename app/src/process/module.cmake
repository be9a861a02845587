# An installed tree keeps the node program in a helper folder of its own (GNU libexec); the
# executable finds it there relative to its own folder, whatever the prefix. The install rules
# read the folder from the global property TAVO_HELPERS_DIR.
include(GNUInstallDirs)
set(helpers ${CMAKE_INSTALL_LIBEXECDIR}/tavo-node-app)
set_property(GLOBAL PROPERTY TAVO_HELPERS_DIR ${helpers})
file(RELATIVE_PATH helpers_rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${helpers})
target_compile_definitions(tavo_process PRIVATE TAVO_INSTALLED_HELPERS="${helpers_rel}")

# The keeper of kept programs: a small program of its own in C, on the C library alone, found
# beside the executable or in the helper folder like the node program.
add_executable(tavo-keeper ${CMAKE_CURRENT_LIST_DIR}/keeper/keeper.c)
target_compile_options(tavo-keeper PRIVATE ${TAVO_WARNINGS})
set_target_properties(tavo-keeper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin C_STANDARD 17)
# Whatever links the facility can start a kept program.
add_dependencies(tavo_process tavo-keeper)
