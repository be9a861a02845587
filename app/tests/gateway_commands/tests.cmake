# Loopback test servers: Debian's cpp-httplib is a compiled library found through pkg-config.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(gateway_commands_tests PRIVATE PkgConfig::HTTPLIB)
