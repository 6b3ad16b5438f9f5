#pragma once

/// Marks the exported surface of liborvane-qt, which is built with hidden visibility
/// like liborvane.
#if defined(_WIN32)
#  if defined(ORVANE_QT_BUILDING_LIBRARY)
#    define ORVANE_QT_API __declspec(dllexport)
#  else
#    define ORVANE_QT_API __declspec(dllimport)
#  endif
#else
#  define ORVANE_QT_API __attribute__((visibility("default")))
#endif
