#pragma once
// The bus's C interface belongs to libquen; this name is kept for existing clients.
#include <quen/quen.h>
