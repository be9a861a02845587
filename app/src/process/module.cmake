# An installed tree keeps the node program in a helper folder of its own (GNU libexec); the
# executable finds it there relative to its own folder, whatever the prefix. The install rules
# read the folder from the global property TAVO_HELPERS_DIR.
include(GNUInstallDirs)
set(helpers ${CMAKE_INSTALL_LIBEXECDIR}/tavo-node-app)
set_property(GLOBAL PROPERTY TAVO_HELPERS_DIR ${helpers})
file(RELATIVE_PATH helpers_rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${helpers})
target_compile_definitions(tavo_process PRIVATE TAVO_INSTALLED_HELPERS="${helpers_rel}")
