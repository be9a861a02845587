# The desktop shell, the desktop hooks (tray menu actions, window and run events), start-up and
# the executable tavo-node-app (beside the stand-in tavo-node in bin/), with the web interface and
# the manifest turned into constants at build time.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_program(NODE_EXECUTABLE node REQUIRED)

set(shell_src ${CMAKE_SOURCE_DIR}/app/src/shell)
set(shell_gen ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${shell_gen})

# The embedded asset set: the web interface's build.
set(ui_dir ${CMAKE_SOURCE_DIR}/ui)
set(embedded_cpp ${shell_gen}/embedded_assets.cpp)
find_program(NPM_EXECUTABLE npm REQUIRED)
file(GLOB_RECURSE ui_srcs CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*)
file(GLOB ui_top CONFIGURE_DEPENDS ${ui_dir}/index.html ${ui_dir}/vite.config.* ${ui_dir}/tsconfig*.json
     ${ui_dir}/package.json ${ui_dir}/package-lock.json)
add_custom_command(OUTPUT ${shell_gen}/ui-build.stamp
  COMMAND ${NPM_EXECUTABLE} --prefix ${ui_dir} run build
  COMMAND ${CMAKE_COMMAND} -E touch ${shell_gen}/ui-build.stamp
  DEPENDS ${ui_srcs} ${ui_top}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Building the web interface into dist/" VERBATIM)
add_custom_command(OUTPUT ${embedded_cpp}
  COMMAND ${NODE_EXECUTABLE} ui/scripts/embed.mjs dist ${embedded_cpp}
  DEPENDS ${shell_gen}/ui-build.stamp ${ui_dir}/scripts/embed.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Embedding dist/" VERBATIM)

# The manifest, the decoded 32x32 window icon and the tray mark's PNG bytes.
set(constants_cpp ${shell_gen}/app_constants.cpp)
add_custom_command(OUTPUT ${constants_cpp}
  COMMAND ${NODE_EXECUTABLE} ${shell_src}/gen/gen_constants.mjs ${CMAKE_SOURCE_DIR}/app ${constants_cpp}
  DEPENDS ${CMAKE_SOURCE_DIR}/app/manifest.json ${CMAKE_SOURCE_DIR}/app/icons/32x32.png
          ${CMAKE_SOURCE_DIR}/app/icons/tray.png ${shell_src}/gen/gen_constants.mjs
  COMMENT "Making the manifest constant" VERBATIM)

# The page's IPC global, one source for the shell and the web interface's tests.
set(ipc_global_js ${shell_src}/ipc_global.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ipc_global_js})
file(READ ${ipc_global_js} TAVO_IPC_GLOBAL_JS)
file(CONFIGURE OUTPUT ${shell_gen}/ipc_global.cpp CONTENT
  "namespace tavo::shell::detail {\nextern const char* const kIpcGlobalScript;\nconst char* const kIpcGlobalScript = R\"JS(@TAVO_IPC_GLOBAL_JS@)JS\";\n}\n" @ONLY)

add_library(tavo_app_data STATIC ${embedded_cpp} ${constants_cpp})
target_include_directories(tavo_app_data PUBLIC ${CMAKE_SOURCE_DIR}/app/src)
target_link_libraries(tavo_app_data PUBLIC tavo_runtime)

file(GLOB shell_srcs CONFIGURE_DEPENDS ${shell_src}/*.cpp)
file(GLOB desktop_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/src/desktop/*.cpp)
add_library(tavo_shell STATIC ${shell_srcs} ${desktop_srcs} ${shell_gen}/ipc_global.cpp)
target_compile_options(tavo_shell PRIVATE ${TAVO_WARNINGS})
target_link_libraries(tavo_shell PUBLIC tavo_shell_core tavo_desktop_tasks PkgConfig::GTK3 PkgConfig::WEBKIT)
if(TAVO_TEST_HOOKS)
  target_compile_definitions(tavo_shell PRIVATE TAVO_TEST_HOOKS=1)
endif()

file(GLOB main_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/src/main/*.cpp)
add_executable(tavo-node-app ${main_srcs})
target_compile_options(tavo-node-app PRIVATE ${TAVO_WARNINGS})
target_link_libraries(tavo-node-app PRIVATE tavo_shell tavo_app_data tavo_core)
set_target_properties(tavo-node-app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TAVO_TEST_HOOKS)
  target_compile_definitions(tavo-node-app PRIVATE TAVO_TEST_HOOKS=1)
endif()
add_dependencies(tavo-node-app tavo-node)

# The embedded web interface as built, which only a shell build has.
add_executable(embedded_assets_tests ${CMAKE_SOURCE_DIR}/app/tests/shell/embedded/embedded_assets_test.cpp)
target_compile_options(embedded_assets_tests PRIVATE ${TAVO_WARNINGS})
target_link_libraries(embedded_assets_tests PRIVATE tavo_shell_core tavo_app_data tavo_test_support GTest::gtest_main)
set_target_properties(embedded_assets_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
gtest_discover_tests(embedded_assets_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
# Helpers of scripts/test-app.sh: a stand-in StatusNotifierWatcher and a window-close request.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(sni_watcher ${CMAKE_SOURCE_DIR}/app/tests/shell/fixtures/sni_watcher.c)
target_link_libraries(sni_watcher PRIVATE PkgConfig::GTK3)
add_executable(x_close ${CMAKE_SOURCE_DIR}/app/tests/shell/fixtures/x_close.c)
target_link_libraries(x_close PRIVATE PkgConfig::X11)
set_target_properties(sni_watcher x_close PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
