#pragma once
// The Perl runtime's opaque types belong to the utilities; this name is kept for old clients.
#include <orvane/utils/PerlTypes.h>
