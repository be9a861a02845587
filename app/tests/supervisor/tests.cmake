# The tray tasks run against the real supervisor.
target_link_libraries(supervisor_tests PRIVATE tavo_tray_tasks)
