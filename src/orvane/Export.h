#pragma once

/// Marks the exported surface of liborvane. The library is built with hidden
/// visibility, so only what carries ORVANE_API is reachable from clients.
#if defined(_WIN32)
#  if defined(ORVANE_BUILDING_LIBRARY)
#    define ORVANE_API __declspec(dllexport)
#  else
#    define ORVANE_API __declspec(dllimport)
#  endif
#else
#  define ORVANE_API __attribute__((visibility("default")))
#endif
