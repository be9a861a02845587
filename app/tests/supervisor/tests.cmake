# A loopback server stands in for LM Studio's local server; the tray tasks run against the real
# supervisor.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(supervisor_tests PRIVATE PkgConfig::HTTPLIB tavo_tray_tasks)
