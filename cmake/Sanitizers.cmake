# ORVANE_SANITIZE applies to every target of the build, tests and tools included,
# so that memory errors are caught across library boundaries.
if(ORVANE_SANITIZE)
  string(REPLACE "," ";" _orvane_sanitizers "${ORVANE_SANITIZE}")
  foreach(_s IN LISTS _orvane_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fno-sanitize-recover=all)
endif()
