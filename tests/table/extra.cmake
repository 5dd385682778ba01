# Fuzz target for the binary stream decoder and the text table reader.
quorv_fuzzer(NAME table_fuzz TARGET table_fuzzer BINARY df_fuzzer DIR df_fuzz.d SECONDS 20
  LAYERS platform:plt support:support io:io table:table
  GLOBS ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp ${CMAKE_SOURCE_DIR}/io/*.cpp ${CMAKE_SOURCE_DIR}/table/*.cpp
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/table/df_fuzz_target.cpp ${CMAKE_CURRENT_SOURCE_DIR}/table/fuzz/df_fuzz_main.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/table/corpus ENV TZ=UTC)
