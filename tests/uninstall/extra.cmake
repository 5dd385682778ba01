# The uninstall tests load libQVDLL.so as an installer would, and run the
# removal in-process too (against a scripted manager, and through the
# platform's manager with its sleep hook).  The platform tests' service
# program stands in for the services.
target_link_libraries(test_uninstall PRIVATE qvdll)
add_dependencies(test_uninstall QVDLL plt_testsvc)
target_compile_definitions(test_uninstall PRIVATE
  QVDLL_LIBRARY="$<TARGET_FILE:QVDLL>"
  PLT_TESTSVC="$<TARGET_FILE:plt_testsvc>")
