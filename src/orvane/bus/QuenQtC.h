#pragma once
// QuenQtC belongs to liborvane-qt (Orvane::qt, orvane-qt.pc); this name is kept for old clients.
#include <orvane/qt/QuenQtC.h>
