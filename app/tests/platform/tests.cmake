# The autostart entry is loaded and launched the way GLib-based sessions do it; GLib is linked
# into this test only, never into a core module.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
target_link_libraries(platform_tests PRIVATE PkgConfig::GIO)
