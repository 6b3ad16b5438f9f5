# The embedded Perl interpreter and its logging module "Orvane::Tests::PerlScript".
# liborvane keeps only forwarders; everything that needs libperl is linked into the
# module liborvane_perl.so, which liborvane opens on first use, so that processes
# which never run Perl never load it.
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

  target_sources(orvane
    PRIVATE PerlScript.cpp
    PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
      PerlScript.h PerlScript_perlglue.h PerlTypes.h)

  # The module calls back into liborvane only through the table it is handed, so it
  # does not link liborvane, and liborvane can depend on it: whatever builds
  # liborvane builds the module too.
  add_library(orvane_perl MODULE perl/PerlRuntime.cpp ${_orvane_glue_cpp})
  target_include_directories(orvane_perl PRIVATE ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_BINARY_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_features(orvane_perl PRIVATE cxx_std_17)
  target_link_libraries(orvane_perl PRIVATE orvane_perl_flags ${CMAKE_DL_LIBS})
  orvane_warnings(orvane_perl)
  add_dependencies(orvane orvane_perl)
  install(TARGETS orvane_perl LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Perl's XSUB.h spells the boot prototype with a second `extern` under C++, which
  # clang flags in the generated file.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_source_files_properties(${_orvane_glue_cpp}
      PROPERTIES COMPILE_OPTIONS "-Wno-duplicate-decl-specifier")
  endif()
endif()
