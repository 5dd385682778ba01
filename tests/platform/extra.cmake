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

# The source layout: every C++ file of the tree as .clang-format lays it out.
# The tree is laid out by clang-format 14 (Debian 12), so that one comes
# first where several are installed.  find fails when a folder is missing
# or any clang-format run fails, and runs none when there are no files
# (a clang-format without files would read its standard input).
find_program(QUORV_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(QUORV_CLANG_FORMAT)
  add_test(NAME source_format
    COMMAND find platform support io table paging tap util server xmit client web uninstall
      tests bench "(" -name "*.cpp" -o -name "*.h" ")"
      -exec ${QUORV_CLANG_FORMAT} --dry-run --Werror {} +
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(source_format PROPERTIES TIMEOUT 120)
else()
  add_test(NAME source_format COMMAND sh -c "echo 'clang-format is not installed'; exit 77")
  set_tests_properties(source_format PROPERTIES SKIP_RETURN_CODE 77)
endif()
