# The client's tests run the built quorv, end to end against the built
# quorvd with caches compiled by quorvutil from the sample configuration.
add_dependencies(test_client quorv quorvd quorvutil)
