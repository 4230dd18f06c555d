# Every system package is found here, and only here.

if(TESSALINE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESSALINE_BENCH)
  find_package(benchmark REQUIRED)
endif()
