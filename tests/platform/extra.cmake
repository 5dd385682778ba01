# Helper programs of the platform tests: a child that reports its own
# descriptors and signal state, and a small service program.
add_executable(plt_probe ${CMAKE_CURRENT_SOURCE_DIR}/platform/probe_helper.cpp)
add_executable(plt_testsvc ${CMAKE_CURRENT_SOURCE_DIR}/platform/svc_helper.cpp)
target_link_libraries(plt_testsvc PRIVATE plt)
add_dependencies(test_platform plt_probe plt_testsvc quorvsvc)
target_compile_definitions(test_platform PRIVATE
  PLT_PROBE="$<TARGET_FILE:plt_probe>"
  PLT_TESTSVC="$<TARGET_FILE:plt_testsvc>"
  PLT_QUORVSVC="$<TARGET_FILE:quorvsvc>")
