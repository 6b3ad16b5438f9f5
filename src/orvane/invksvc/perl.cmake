# The embedded Perl interpreter and its logging module "Orvane::Tests::PerlScript".
# The module's source is an XS file that xsubpp turns into C++ at build time.
if(ORVANE_WITH_PERL)
  execute_process(COMMAND ${PERL_EXECUTABLE} -MConfig -e "print \$Config{privlibexp}"
                  OUTPUT_VARIABLE _orvane_perl_privlib OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_orvane_glue_xs ${CMAKE_CURRENT_SOURCE_DIR}/PerlScript_perlglue.xs)
  set(_orvane_glue_cpp ${CMAKE_CURRENT_BINARY_DIR}/PerlScript_perlglue.cpp)
  # Run in the binary folder with a bare output name, so the file name that Perl
  # records for the module's subroutines carries no build path.
  add_custom_command(OUTPUT ${_orvane_glue_cpp}
    COMMAND ${ORVANE_XSUBPP} -noversioncheck -typemap ${_orvane_perl_privlib}/ExtUtils/typemap
            -output PerlScript_perlglue.cpp ${_orvane_glue_xs}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${_orvane_glue_xs}
    COMMENT "xsubpp PerlScript_perlglue.xs"
    VERBATIM)
  # The library is defined in the parent folder, so a target of this folder runs the
  # generation before the library compiles its output.
  add_custom_target(orvane_perl_glue DEPENDS ${_orvane_glue_cpp})
  add_dependencies(orvane orvane_perl_glue)
  target_sources(orvane
    PRIVATE PerlScript.cpp ${_orvane_glue_cpp}
    PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
      PerlScript.h PerlScript_perlglue.h PerlTypes.h)
  target_link_libraries(orvane PRIVATE orvane_perl_flags)
  # Perl's XSUB.h spells the boot prototype with a second `extern` under C++, which
  # clang flags in the generated file.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_source_files_properties(${_orvane_glue_cpp} DIRECTORY ${PROJECT_SOURCE_DIR}/src/orvane
      PROPERTIES COMPILE_OPTIONS "-Wno-duplicate-decl-specifier")
  endif()
endif()
