# The utility's tests run the built program, and read the sample
# configuration of the source tree.
add_dependencies(test_util quorvutil)
target_link_libraries(test_util PRIVATE util)
