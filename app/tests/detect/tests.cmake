# The loopback servers of the HTTP tests stand in for LM Studio's local server.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(detect_tests PRIVATE PkgConfig::HTTPLIB)
