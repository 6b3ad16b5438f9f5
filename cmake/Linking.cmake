# Link options of the optimised build. A program's start-up is mostly the dynamic
# loader's work: the libraries bind their own functions to themselves
# (-Bsymbolic-functions, -fno-semantic-interposition), which turns most of their symbol
# relocations into relative ones that need no lookup, and the programs keep only the
# libraries that they use. liborvane goes further in every build: its dynamic list
# (src/orvane/orvane.dynamic-list) binds its vtables and type information too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_RELEASE " -Wl,-O1 -Wl,--as-needed -Wl,-Bsymbolic-functions")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -Wl,-O1 -Wl,--as-needed")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(APPEND CMAKE_CXX_FLAGS_RELEASE " -fno-semantic-interposition")
  endif()
endif()
