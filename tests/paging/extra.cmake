# The modem set-up tests drive the fake Hayes modem of the serial package's
# tests.
target_sources(test_paging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/io/serial_test_env.cpp)
